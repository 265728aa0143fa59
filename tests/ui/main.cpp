// The window tests run inside one QApplication, on the platform that QT_QPA_PLATFORM names
// (offscreen in the test command).

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
