// pngfilter_check_file says what `pngfilter check` says: 0 and "OK" for a
// valid file, 1 and the first problem for one that is not, a negative code
// for a file that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "c_interface/capi_test_support.h"

namespace capitest {
namespace {

TEST(CheckFile, ValidInvalidAndUnreadableFiles) {
    char message[256];
    EXPECT_EQ(pngfilter_check_file(SuitePath("basn0g08.png").c_str(), message, sizeof message), 0);
    EXPECT_STREQ(message, "OK");
    // PngSuite's file with a wrong IDAT CRC decodes, but is not valid.
    EXPECT_EQ(pngfilter_check_file(SuitePath("xcsn0g01.png").c_str(), message, sizeof message), 1);
    EXPECT_NE(std::string(message).find("IDAT"), std::string::npos) << message;
    EXPECT_EQ(pngfilter_check_file("/nonexistent.png", message, sizeof message),
              PNGFILTER_ERROR_IO);
    EXPECT_NE(std::string(message).find("cannot open the file"), std::string::npos) << message;
    EXPECT_EQ(pngfilter_check_file("/tmp", message, sizeof message), PNGFILTER_ERROR_IO);
    // A short buffer gets the sentence's start, terminated.
    char small[8];
    EXPECT_EQ(pngfilter_check_file("/nonexistent.png", small, sizeof small), PNGFILTER_ERROR_IO);
    EXPECT_STREQ(small, "/nonexi");
}

}  // namespace
}  // namespace capitest
