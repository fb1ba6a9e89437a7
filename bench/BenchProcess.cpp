#include "BenchProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

namespace {

std::string lastLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return bytes.right(2000).toStdString();
}

} // namespace

ProcessRun runProcess(const QString &program, const QStringList &arguments, const QString &workingDir,
                      const Environment &environment, const QString &outputPath, const QString &errorPath,
                      int timeoutMs)
{
    // Everything the child needs is made before the fork: after it, only exec follows.
    std::vector<QByteArray> argStorage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argStorage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : argStorage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        bool replaced = false;
        for (const auto &[key, value] : environment)
            replaced = replaced || key == name;
        if (!replaced)
            envStorage.push_back(variable);
    }
    for (const auto &[key, value] : environment) {
        if (!value.isEmpty())
            envStorage.push_back(key + '=' + value);
    }
    std::vector<char *> envp;
    for (QByteArray &variable : envStorage)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const QByteArray dir = QFile::encodeName(workingDir);
    const int out =
        ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err =
        ::open(QFile::encodeName(errorPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot open the output files of " + program.toStdString());

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.constData()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid < 0)
        throw std::runtime_error("cannot start " + program.toStdString());

    // Waits without polling; a child that does not end in time is killed.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    bool timedOut = false;
    if (pidfd >= 0) {
        pollfd waitFor{pidfd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&waitFor, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        timedOut = ready == 0;
        ::close(pidfd);
    }
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();

    const std::string name = QFileInfo(program).fileName().toStdString();
    if (timedOut)
        throw std::runtime_error(name + " ran longer than its time-out and was stopped:\n" +
                                 lastLines(errorPath));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name + " ended with status " + std::to_string(status) + ":\n" +
                                 lastLines(errorPath));

    ProcessRun run;
    run.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    run.peakMb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return run;
}

VirtualDisplay::VirtualDisplay()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    // Xvfb picks a free display itself and writes its number once it takes connections, so no
    // other server can hold it and no client connects too early.
    m_server = std::make_unique<QProcess>();
    m_server->setStandardErrorFile(QProcess::nullDevice());
    m_server->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
    if (!m_server->waitForStarted(5000))
        return;
    QByteArray said;
    while (!said.contains('\n') && m_server->waitForReadyRead(10000))
        said += m_server->readAllStandardOutput();
    bool isNumber = false;
    const int number = said.trimmed().toInt(&isNumber);
    if (isNumber)
        m_display = ':' + QByteArray::number(number);
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000))
            m_server->kill();
        m_server->waitForFinished(2000);
    }
}

} // namespace bench
