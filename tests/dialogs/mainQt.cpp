// GoogleTest's main with the QApplication that the dialogs need, on the platform of the test's
// environment (offscreen under CTest).
#include <memory>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> aplicacao;
    // Listing the tests (at build time) needs no display.
    if (!::testing::GTEST_FLAG(list_tests)) aplicacao = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
