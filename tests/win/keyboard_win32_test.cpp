// Without a console (a service, a host that started the driver with no
// window) no key is ever waiting and a wait for one returns at once.
#include <gtest/gtest.h>

#include <windows.h>

#include "dos.h"

namespace {

TEST(Win32Keyboard, WithoutAConsoleNothingWaitsForAKey) {
    if (::GetConsoleWindow() != nullptr) ::FreeConsole();
    ASSERT_EQ(::GetConsoleWindow(), nullptr);
    EXPECT_EQ(dos::kbhit(), 0);
    EXPECT_EQ(dos::getch(), 0);
}

}  // namespace
