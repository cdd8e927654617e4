// TfmAbout: the About window with the program's name between two logos, the
// database's About text, the date of the loaded candidate data file, the
// version, the maker and two links to web pages (the maker's, tag 0, and the
// election commission's, tag 1), opened with the desktop's browser.
//
// The desktop must outlive the window.
#pragma once
#include <QDialog>
#include <QLabel>

class QPushButton;

namespace tarvelon {

class IDesktop;

// A label that shows a link: blue, underlined, with a hand cursor; red while
// a mouse button is held on it, purple once released.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& text, int tag, QWidget* parent);
  int Tag() const { return tag_; }
  QColor Colour() const;
  void SetColour(const QColor& colour);

 signals:
  void Pressed(TLinkLabel* label);
  void Released(TLinkLabel* label);
  void Clicked(TLinkLabel* label);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int tag_;
};

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  TfmAbout(QWidget* owner, IDesktop& desktop);
  QLabel* Label6 = nullptr;   // version
  QLabel* Label9 = nullptr;   // the database's About text
  QLabel* Label10 = nullptr;  // date and time of the candidate data file
  QLabel* lbMaker = nullptr;
  TLinkLabel* lbLink0 = nullptr;
  TLinkLabel* lbLink1 = nullptr;
  QPushButton* btClose = nullptr;

  // The page behind the link label of tag.
  static QString PageOfTag(int tag);

  void FormCreate();
  void LabelMouseDown(TLinkLabel* label);
  void LabelMouseUp(TLinkLabel* label);
  void LabelClick(TLinkLabel* label);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IDesktop& desktop_;
};

}  // namespace tarvelon
