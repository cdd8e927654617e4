/*
 * Engine text, exception messages included, reaches Qt through UTF-8, while control text goes back
 * only if the conversion succeeds.
 */
#include "app/dataaware/DataAware.h"

#include <QFocusEvent>
#include <exception>

#include "app/AppTexts.h"
#include "values/ABSCollation.h"
#include "app/Messenger.h"
#include "components/DataSet.h"

namespace tarvelon {

QString FromEngineText(std::string_view text) { return QString::fromStdString(AnsiToUtf8(text)); }

std::string ToFieldText(const QString& text, const TField& field) {
  std::string out;
  if (TryUtf8ToAnsi(text.toStdString(), out)) return out;
  // The message is built in engine text because ReportCurrentError converts what() from it.
  throw EDatabaseError(Utf8ToAnsi(texts::kFieldTextBefore) + field.DisplayLabel() +
                       Utf8ToAnsi(texts::kFieldTextNotStorableAfter));
}

bool LeavesForAnotherControl(const QFocusEvent& event) {
  return event.reason() != Qt::ActiveWindowFocusReason && event.reason() != Qt::PopupFocusReason;
}

void ReportCurrentError(IMessenger& messenger) {
  try {
    // Rethrowing lets the handlers below sort the exception by type; with none being handled, it
    // would end the program.
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    messenger.DefaultErrorReport(FromEngineText(e.what()));
  }
}

}  // namespace tarvelon
