#include "app/Desktop.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include "app/AppTexts.h"

namespace tarvelon {

bool TQtDesktop::HasApplicationFor(const QString& fileName) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return false;
  const QString lookup = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (lookup.isEmpty()) return false;
  // The type name is passed as one argument; no shell sees it.
  QProcess process;
  process.start(lookup, {QStringLiteral("query"), QStringLiteral("default"), type.name()});
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return false;
  return !QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().isEmpty();
}

bool TQtDesktop::OpenDocument(const QString& path, QString& error) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
  error = QString::fromUtf8(texts::kDesktopOpenFailedBefore) + path + QString::fromUtf8(texts::kDesktopOpenFailedAfter);
  return false;
}

bool TQtDesktop::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

IDesktop& DefaultDesktop() {
  static TQtDesktop desktop;
  return desktop;
}

}  // namespace tarvelon
