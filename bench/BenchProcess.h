#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace bench {

// One run of another program, timed from before its start to after its end.
struct ProcessRun
{
    double wallMs = 0;
    // The largest resident set the process reached, as the kernel reports it to the parent: it
    // also counts the memory of the bench itself that the process had between fork and exec.
    double peakMb = 0;
};

using Environment = QList<QPair<QByteArray, QByteArray>>;

// Runs program with arguments in workingDir, with the given variables set (an empty value
// removes one), its standard output into outputPath and its errors into errorPath. Throws
// std::runtime_error when it cannot start, runs longer than timeoutMs or ends with a status
// other than 0; the message then holds the end of its error output.
ProcessRun runProcess(const QString &program, const QStringList &arguments, const QString &workingDir,
                      const Environment &environment, const QString &outputPath, const QString &errorPath,
                      int timeoutMs);

// An X server of its own (Xvfb) for the runs under X; not running when Xvfb is missing.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N", for DISPLAY.
    QByteArray display() const { return m_display; }

private:
    std::unique_ptr<QProcess> m_server;
    QByteArray m_display;
};

} // namespace bench
