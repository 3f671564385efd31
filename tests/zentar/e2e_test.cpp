// placeholder while the end-to-end tests are written
#include <gtest/gtest.h>
