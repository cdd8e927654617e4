#include "app/Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringDecoder>

#include "app/AppTexts.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {
QString& Title() {
  static QString title = QString::fromUtf8(texts::kApplicationTitle);
  return title;
}
}  // namespace

QString ApplicationTitle() { return Title(); }
void SetApplicationTitle(const QString& title) { Title() = title; }

QString ExecutableFolder() {
  QString folder = QCoreApplication::applicationDirPath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString ErrorText(const std::exception& e) {
  const char* what = e.what();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(what);
  if (!utf8.hasError()) return text;
  return QString::fromStdString(AnsiToUtf8(what));
}

}  // namespace tarvelon
