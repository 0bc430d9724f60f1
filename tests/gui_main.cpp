// Entry of the window tests: a QApplication under the offscreen platform around GoogleTest.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// QTest's checks (QVERIFY, QTRY_VERIFY, QCOMPARE) report to QTest, not to GoogleTest: one that fails returns
// from the test silently. QTest keeps a flag once one has failed; the test where it turns is named, and the
// run fails.
class QTestChecks : public ::testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (m_failedIn.empty() && QTest::currentTestFailed()) {
            m_failedIn = std::string(info.test_suite_name()) + "." + info.name();
            std::fprintf(stderr, "A QTest check failed in %s (it returned from the test)\n",
                         m_failedIn.c_str());
        }
    }
    bool failed() const { return !m_failedIn.empty(); }

  private:
    std::string m_failedIn;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    auto* checks = new QTestChecks;
    ::testing::UnitTest::GetInstance()->listeners().Append(checks); // owned by GoogleTest
    const int result = RUN_ALL_TESTS();
    return result != 0 || checks->failed() ? 1 : 0;
}
