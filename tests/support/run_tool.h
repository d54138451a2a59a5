#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qy::test {

// Runs a command-line tool (mount, mkfs) and answers its exit status, or a
// negative number when it could not run or did not exit. In a
// ThreadSanitizer build the tool is started with fork and exec: QProcess
// starts children in a way that shares memory with this process until exec,
// which hides this process's locks from the sanitizer and makes it report
// races that are none.
inline int runTool(const QString& program, const QStringList& arguments)
{
#ifdef QY_TSAN
    std::vector<QByteArray> words { QFile::encodeName(program) };
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return -2;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    return QProcess::execute(program, arguments);
#endif
}

} // namespace qy::test
