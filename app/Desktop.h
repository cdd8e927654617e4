// The desktop's services the program uses: whether an application is set up
// for a document's type, and opening documents and web pages with the
// desktop's default handler. TQtDesktop asks the real desktop; tests record.
#pragma once
#include <QString>
#include <QUrl>

namespace tarvelon {

class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // True when the desktop has a default application for documents of the
  // type of fileName (judged by its name).
  virtual bool HasApplicationFor(const QString& fileName) = 0;
  // Opens the document at path with that application. False, with the
  // reason in error, when the handler could not be started.
  virtual bool OpenDocument(const QString& path, QString& error) = 0;
  // Opens a web page in the desktop's browser; false when that failed.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// The desktop of the running session: the type from QMimeDatabase, the
// default application from the freedesktop.org lookup (xdg-mime), the
// opening through QDesktopServices.
class TQtDesktop : public IDesktop {
 public:
  bool HasApplicationFor(const QString& fileName) override;
  bool OpenDocument(const QString& path, QString& error) override;
  bool OpenUrl(const QUrl& url) override;
};

// The desktop the program's windows use unless given another.
IDesktop& DefaultDesktop();

}  // namespace tarvelon
