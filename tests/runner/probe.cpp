// A program that does, on request, what the sanitizers report, for the test of
// tests/support/run-test: a report of a program a test starts must fail the
// test although the test itself ends well.
//
//   probe status <n>     exits with n, having done nothing wrong
//   probe child <fault>  runs "probe <fault>", ignores how it ended, exits 0
//   probe leak           loses a block and exits 0 (LeakSanitizer at exit)
//   probe overflow       reads past a block (AddressSanitizer, exit 1)
//   probe undefined      overflows a signed int (UndefinedBehaviorSanitizer)

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sys/wait.h>

namespace {
int *volatile lost = nullptr;
// Where the faulty values go, so that no optimiser drops the fault.
volatile int sink = 0;

int runChild(const char *self, const char *fault)
{
    const pid_t pid = fork();
    if (pid < 0)
        return 3;
    if (pid == 0) {
        execl(self, self, fault, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return 3;
    // Like a test that never asks how its simulator ended.
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "status") == 0)
        return std::atoi(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        return runChild(argv[0], argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "leak") == 0) {
        lost = new int[8];
        lost = nullptr;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "overflow") == 0) {
        int *block = new int[4];
        volatile int index = 4;
        sink = block[index];
        delete[] block;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "undefined") == 0) {
        volatile int big = INT_MAX;
        sink = big + 1;
        return 0;
    }
    return 2;
}
