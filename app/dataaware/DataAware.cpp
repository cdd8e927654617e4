#include "app/dataaware/DataAware.h"

#include <QFocusEvent>
#include <exception>

#include "app/AppTexts.h"
#include "app/Cp1251.h"
#include "app/Messenger.h"
#include "components/DataSet.h"

namespace tarvelon {

QString FromEngineText(std::string_view text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

std::string ToFieldText(const QString& text, const TField& field) {
  std::string out;
  if (Utf8ToCp1251(text.toStdString(), out)) return out;
  std::string before, after;
  Utf8ToCp1251(texts::kFieldTextBefore, before);
  Utf8ToCp1251(texts::kFieldTextNotStorableAfter, after);
  throw EDatabaseError(before + field.DisplayLabel() + after);
}

bool LeavesForAnotherControl(const QFocusEvent& event) {
  return event.reason() != Qt::ActiveWindowFocusReason && event.reason() != Qt::PopupFocusReason;
}

void ReportCurrentError(IMessenger& messenger) {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    messenger.DefaultErrorReport(FromEngineText(e.what()));
  }
}

}  // namespace tarvelon
