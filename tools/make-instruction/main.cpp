// make-instruction: writes the user instruction document.
//
//   make-instruction [--] INPUT.md OUTPUT.odt
//   make-instruction --help
//
// Reads a Markdown text in UTF-8 (headings, paragraphs, lists, bold and
// italic, inline code) and writes it as an OpenDocument text, the document
// that the program keeps in t_instruction and writes out for F2. The body
// text is set in "Times New Roman" 12 pt and inline code in "Courier New",
// which every word processor has or replaces by a metric twin; headings are
// bold, 18, 14 and 13 pt by level. OUTPUT is written whole or not at all: an
// earlier OUTPUT stays as it was when anything fails. Exit codes: 0 done,
// 1 refused input or a failed file operation (the reason on standard error),
// 2 wrong usage.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr qint64 kMaxInputBytes = 1 << 20;  // an instruction, not a book

constexpr const char* kUsage = "Usage: make-instruction [--] INPUT.md OUTPUT.odt\n";

int Fail(int code, const QString& why) {
  std::fprintf(stderr, "make-instruction: %s\n", why.toLocal8Bit().constData());
  if (code == kExitUsage) std::fputs(kUsage, stderr);
  return code;
}

// Point sizes of the heading levels 1 to 3 and of the body text.
constexpr int kHeadingPoints[] = {18, 14, 13};
constexpr int kBodyPoints = 12;

// Gives every run of text its font explicitly, as the document is read
// without Qt's styles: the body font at the body size, headings bold at
// their sizes, inline code in a fixed-pitch font.
void SetFonts(QTextDocument& document) {
  const QString body = QStringLiteral("Times New Roman");
  const QString code = QStringLiteral("Courier New");
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat format = fragment.charFormat();
      const bool fixed = format.fontFixedPitch() || format.hasProperty(QTextFormat::FontFixedPitch);
      format.setFontFamilies({fixed ? code : body});
      format.setProperty(QTextFormat::FontFamily, fixed ? code : body);  // the property the ODF writer reads
      format.setProperty(QTextFormat::FontSizeAdjustment, 0);
      if (level >= 1 && level <= 3) {
        format.setFontPointSize(kHeadingPoints[level - 1]);
        format.setFontWeight(QFont::Bold);
      } else {
        format.setFontPointSize(kBodyPoints);
      }
      QTextCursor cursor(&document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(format);
    }
    if (level > 0) {
      // Space above a heading sets the sections apart.
      QTextBlockFormat spacing = block.blockFormat();
      spacing.setTopMargin(level == 1 ? 0 : 12);
      spacing.setBottomMargin(6);
      QTextCursor(block).setBlockFormat(spacing);
    }
  }
}

// The OpenDocument text of a Markdown source; empty when Qt cannot write it.
QByteArray OdfOf(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  SetFonts(document);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  QTextDocumentWriter writer(&buffer, "odf");
  if (!writer.write(&document)) return QByteArray();
  return bytes;
}

// Qt's own warnings (for example about the runtime folder of the platform
// plug-in) are no business of this tool's user.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  // No window is ever shown; fonts and text layout still need a platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietMessages);
  std::vector<std::string> operands;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      if (std::fputs(kUsage, stdout) < 0 || std::fflush(stdout) != 0)
        return Fail(kExitRefused, QStringLiteral("cannot write to standard output"));
      return 0;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Fail(kExitUsage, QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(argv[i])));
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) return Fail(kExitUsage, QStringLiteral("expected INPUT.md OUTPUT.odt"));
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  const QString inPath = QString::fromLocal8Bit(operands[0].c_str());
  const QString outPath = QString::fromLocal8Bit(operands[1].c_str());

  QFile in(inPath);
  if (!in.open(QIODevice::ReadOnly)) return Fail(kExitRefused, inPath + QStringLiteral(": ") + in.errorString());
  const QByteArray source = in.read(kMaxInputBytes + 1);
  if (in.error() != QFileDevice::NoError) return Fail(kExitRefused, inPath + QStringLiteral(": ") + in.errorString());
  if (source.size() > kMaxInputBytes) return Fail(kExitRefused, inPath + QStringLiteral(": larger than 1 MiB"));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString markdown = utf8(source);
  if (utf8.hasError()) return Fail(kExitRefused, inPath + QStringLiteral(": not UTF-8 text"));
  if (markdown.trimmed().isEmpty()) return Fail(kExitRefused, inPath + QStringLiteral(": no text"));

  const QByteArray document = OdfOf(markdown);
  if (document.isEmpty()) return Fail(kExitRefused, QStringLiteral("the OpenDocument writer failed"));
  // Unbuffered, so that a failed write (a full disk) is seen here: a
  // buffered one fails only in commit(), which then puts the short file in
  // place and reports success. A short write is retried to learn its reason.
  // The document would take the place of a device, a pipe or a folder of
  // that name (as root even /dev/null): only a regular file is replaced.
  const QFileInfo existing(outPath);
  if (existing.exists() && !existing.isFile())
    return Fail(kExitRefused, outPath + QStringLiteral(": not a regular file"));
  QSaveFile out(outPath);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return Fail(kExitRefused, outPath + QStringLiteral(": ") + out.errorString());
  for (qint64 written = 0; written < document.size();) {
    const qint64 done = out.write(document.constData() + written, document.size() - written);
    if (done <= 0) {
      const QString why = out.errorString();
      out.cancelWriting();
      return Fail(kExitRefused, outPath + QStringLiteral(": ") + why);
    }
    written += done;
  }
  if (!out.commit()) return Fail(kExitRefused, outPath + QStringLiteral(": ") + out.errorString());
  return 0;
}
