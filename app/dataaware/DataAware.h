// What the data-aware controls share: text between Qt and the engine's
// cp1251, and the report of a refused operation.
#pragma once
#include <QString>
#include <string>
#include <string_view>

#include "components/DataSet.h"

class QFocusEvent;

namespace tarvelon {

class IMessenger;
class TField;

// Engine text (cp1251) as a Qt string.
QString FromEngineText(std::string_view text);
// A control's text as engine text for field. Raises EDatabaseError with the
// program's message naming the field's label when the text holds characters
// that cp1251 cannot hold.
std::string ToFieldText(const QString& text, const TField& field);

// True when a focus-out moves the focus to another control of the window (a
// window or menu taking over, as a message box does, is not leaving).
bool LeavesForAnotherControl(const QFocusEvent& event);

// Reports the exception being handled (call only inside a catch block): an
// EAbort silently, any other std::exception as the error report of its own
// (cp1251) text. Exceptions of other types pass on.
void ReportCurrentError(IMessenger& messenger);

// What a control bound to one field holds: the field link, and the messenger
// that reports its refusals. The data source and the messenger must outlive
// the control (or the source must be unset first).
class TFieldBinding {
 public:
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string fieldName) { link_.SetFieldName(std::move(fieldName)); }
  // The bound field (nullptr while inactive or not found).
  TField* Field() const { return link_.Field(); }

 protected:
  explicit TFieldBinding(IMessenger& messenger) : messenger_(messenger) {}
  ~TFieldBinding() = default;

  IMessenger& messenger_;
  TFieldDataLink link_;
};

}  // namespace tarvelon
