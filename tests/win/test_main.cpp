// The Windows test programs' main: googletest's, except that failures and skips are printed without being
// handed to a debugger as well. googletest passes each to OutputDebugStringA, which raises an exception for a
// debugger to catch; the 32-bit programs that Wine runs here by emulation (qemu-i386) cannot raise one, and
// would end there with an illegal instruction, a skip turned into a crash.
// A test that crashes ends its program at once with the exception and the test's name, where Wine would
// otherwise hand it to its debugger and the test would hang until its timeout.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>

namespace {

using testing::TestEventListener;

class WithoutDebuggerOutput : public TestEventListener {
public:
    explicit WithoutDebuggerOutput(TestEventListener* printer) : printer_(printer) {}
    ~WithoutDebuggerOutput() override { delete printer_; }

    // What googletest's printer prints for it, file, line and kind first.
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.type() == testing::TestPartResult::kSuccess)
            return;
        const char* kind = result.skipped() ? "Skipped" : "Failure";
        if (result.line_number() >= 0)
            printf("%s:%d: %s\n%s\n", result.file_name() ? result.file_name() : "unknown file", result.line_number(),
                   kind, result.message());
        else
            printf("%s: %s\n%s\n", result.file_name() ? result.file_name() : "unknown file", kind, result.message());
        fflush(stdout);
    }

    void OnTestProgramStart(const testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest& u, int i) override { printer_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
    void OnTestCaseStart(const testing::TestCase& s) override { printer_->OnTestCaseStart(s); }
    void OnTestStart(const testing::TestInfo& t) override { printer_->OnTestStart(t); }
    void OnTestDisabled(const testing::TestInfo& t) override { printer_->OnTestDisabled(t); }
    void OnTestEnd(const testing::TestInfo& t) override { printer_->OnTestEnd(t); }
    void OnTestSuiteEnd(const testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
    void OnTestCaseEnd(const testing::TestCase& s) override { printer_->OnTestCaseEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownEnd(u); }
    void OnTestIterationEnd(const testing::UnitTest& u, int i) override { printer_->OnTestIterationEnd(u, i); }
    void OnTestProgramEnd(const testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

private:
    TestEventListener* printer_;
};

LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    printf("Crash: exception 0x%08lX at %p in %s.%s\n", (unsigned long)exception->ExceptionRecord->ExceptionCode,
           exception->ExceptionRecord->ExceptionAddress, test ? test->test_suite_name() : "(no test)",
           test ? test->name() : "");
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    SetUnhandledExceptionFilter(report_crash);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer)
        listeners.Append(new WithoutDebuggerOutput(printer));
    return RUN_ALL_TESTS();
}
