#include "CommandLine.h"

#include "core/Secrets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace options {

namespace {

// The options QGuiApplication, QApplication and the X11 platform plugin take out of argv
// themselves; both "-name" and "--name" are accepted there. Those that take the next argument
// as their value are marked.
struct QtOption
{
    const char *name;
    bool takesValue;
};

constexpr QtOption qtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"geometry", true},
    {"icon", true},
    {"title", true},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"reverse", false},
    {"widgetcount", false},
    {"testability", false},
    {"nograb", false},
    {"dograb", false},
    {"qmljsdebugger", true},
};

void addQtOptions(QCommandLineParser &parser)
{
    for (const QtOption &qt : qtOptions) {
        const QString name = QString::fromLatin1(qt.name);
        QCommandLineOption option(name, QString(), qt.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> parseOrAnswer(QCommandLineParser &parser, int argc, char **argv)
{
    // Qt's options are single-dash words ("-platform xcb"), not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all promises Qt's options, which only a running
    // QGuiApplication can list.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    addQtOptions(parser);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QString mistake;
    if (!parser.parse(arguments))
        mistake = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        mistake = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());

    const bool helpAsked = parser.isSet(help);
    if (mistake.isEmpty() && !helpAsked && !parser.isSet(version))
        return std::nullopt;

    // The help text names the program as it was called, which it reads from an application
    // object; this one lives only while the answer is written. Qt may take options out of the
    // argument vector it is given, so it gets a copy.
    int copyCount = argc;
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    QCoreApplication answering(copyCount, copy.data());

    if (!mistake.isEmpty()) {
        // A mistake may quote an argument, such as a URI with its password.
        print(stderr, QFileInfo(arguments.value(0)).fileName() + QStringLiteral(": ") +
                          db::withoutSecrets(mistake) + QLatin1Char('\n') + QLatin1Char('\n') +
                          parser.helpText());
        return 2;
    }
    if (helpAsked) {
        print(stdout, parser.helpText());
        return 0;
    }
    print(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n'));
    return 0;
}

} // namespace options
