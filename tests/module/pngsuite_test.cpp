// Every PngSuite image through the module and the fake host, compared byte
// for byte (sample bits only) with Debian's libpng plus the delivery
// conversions; read whole, one row per call, and in random portions with
// returns to earlier save points. The corrupt x* files must only be refused
// or read without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// Splits the suite by the first letter of the name: with corrupt set it returns the names starting
// with x, otherwise all the others, so each file lands in exactly one of the two lists.
std::vector<std::string> SuiteFiles(bool corrupt) {
    std::vector<std::string> names;
    for (const std::string &name : ref::PngSuiteFiles()) {
        if ((name[0] == 'x') == corrupt) names.push_back(name);
    }
    return names;
}

// Cuts the name at its first dot, since GoogleTest allows no dots in test names. A name without a
// dot is kept whole.
std::string TestName(const testing::TestParamInfo<std::string> &info) {
    return info.param.substr(0, info.param.find('.'));
}

// With an empty file list the parameterized tests below would have no cases to run, so a missing
// suite has to fail here.
TEST(PngSuite, IsThere) {
    EXPECT_FALSE(SuiteFiles(false).empty()) << "PngSuite not found in " << ref::PngSuiteDir();
    EXPECT_FALSE(SuiteFiles(true).empty());
}

class PngSuiteImage : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        file_ = ref::ReadFileBytes(ref::PngSuitePath(GetParam()));
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // nonempty file and a decoded reference image.
        ASSERT_FALSE(file_.empty());
        std::string error;
        auto image = ref::LibpngDecode(file_, &error);
        ASSERT_TRUE(image.has_value()) << "libpng: " << error;
        image_ = *image;
    }

    std::vector<uint8_t> file_;
    ref::RawImage image_;
};

TEST_P(PngSuiteImage, WholeImageInOneCall) {
    DecodeResult r = Decode(file_);
    ASSERT_EQ(r.openResult, 0);
    ASSERT_EQ(r.sectionResult, 0);
    EXPECT_TRUE(DeliveredWhole(image_, r.out));
    // Decoding must give back every memory block it took.
    EXPECT_EQ(r.blocksLeft, 0u);
}

TEST_P(PngSuiteImage, OneRowPerCall) {
    // Each row costs one read call, so this works only for images that stay within the limit of
    // 256 calls.
    DecodeResult r = Decode(file_, 1);
    ASSERT_EQ(r.sectionResult, 0);
    EXPECT_TRUE(DeliveredWhole(image_, r.out));
}

// Random portions to the end, then returns to three earlier save points,
// latest first (a return rewrites the slots after its own, so earlier save
// points stay valid).
TEST_P(PngSuiteImage, RandomPortionsAndReturns) {
    const ref::Format &format = image_.format;
    const std::vector<ref::DeliveredRow> expected = ref::ExpectedDelivery(image_);
    FakeHost host(file_);
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Seeding from the file name gives each image its own sequence, which repeats from run to run
    // with the same standard library.
    std::mt19937 random(uint32_t(std::hash<std::string>()(GetParam())));
    host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
        // Any status other than a delivered row ends the call, so a row that can't be read doesn't
        // keep the call turning. After a delivered row the call ends about one time in three.
        if (status != BREAK_STATUS_ROW) return 1;
        return random() % 3 == 0 ? 1 : 0;
    };
    auto readToEnd = [&](std::vector<SavePoint> *saves) {
        // The limit of 300 calls stops the loop if calls no longer advance curRow; the row count
        // checked afterwards then fails instead of the test hanging.
        for (int call = 0; call < 300 && host.state()->curRow < format.height; ++call) {
            // Saved before the read, so the first save point is row 0 and each later one is the
            // boundary between two calls.
            if (saves) saves->push_back(host.TakeSavePoint());
            host.Read();
        }
    };
    std::vector<SavePoint> saves;
    readToEnd(&saves);
    ASSERT_TRUE(RowsMatch(expected, format, host.out));
    ASSERT_EQ(host.out.rows.size(), format.height);

    std::vector<size_t> points;
    // Picks may repeat, in which case the same save point is simply returned to twice.
    for (int k = 0; k < 3 && !saves.empty(); ++k) points.push_back(random() % saves.size());
    // Sorting through reverse iterators leaves the indices in descending order.
    std::sort(points.rbegin(), points.rend());
    for (size_t point : points) {
        SCOPED_TRACE(testing::Message() << "return to save point " << point);
        const SavePoint &save = saves[point];
        size_t rowsBefore = host.out.rows.size();
        host.RestoreSavePoint(save);
        // Passing null records no new save points, so the vector doesn't grow and the reference to
        // the current one stays valid.
        readToEnd(nullptr);
        // The log keeps growing over all passes. With height 32 and a save point at row 10, the 22
        // entries from rowsBefore on must match expected rows 10 to 31.
        EXPECT_TRUE(RowsMatch(expected, format, host.out, save.curRow, rowsBefore,
                              format.height - save.curRow));
        EXPECT_EQ(host.out.rows.size(), rowsBefore + format.height - save.curRow);
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteImage, testing::ValuesIn(SuiteFiles(false)), TestName);

class PngSuiteCorrupt : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteCorrupt, RefusedOrReadWithoutHarm) {
    std::vector<uint8_t> file = ref::ReadFileBytes(ref::PngSuitePath(GetParam()));
    // 0 sets no limit on the rows of a call, while 1 ends the call after each row, so damaged data
    // is also met when resuming from a snapshot.
    for (uint32_t rowsPerCall : {0u, 1u}) {
        DecodeResult r = Decode(file, rowsPerCall);
        EXPECT_TRUE(r.openResult == 0 || r.openResult == PNGFILTER_RESULT_UNSUPPORTED ||
                    r.openResult == PNGFILTER_RESULT_UNREADABLE ||
                    r.openResult == PNGFILTER_RESULT_NO_MEMORY ||
                    r.openResult == PNGFILTER_RESULT_BAD_COMPRESSION)
            << r.openResult;
        EXPECT_TRUE(r.sectionResult == 0 || r.sectionResult == PNGFILTER_RESULT_UNREADABLE ||
                    r.sectionResult == PNGFILTER_RESULT_NO_DECODED_STREAM ||
                    r.sectionResult == PNGFILTER_RESULT_NO_MEMORY)
            << r.sectionResult;
        EXPECT_FALSE(r.out.runaway);
        EXPECT_EQ(r.blocksLeft, 0u);
        // A refused file may never deliver a header, and back() on an empty list is undefined.
        if (!r.out.headers.empty()) {
            // Damaged data may end the image early, so fewer rows are accepted, but never more
            // than the header announced.
            EXPECT_LE(r.out.rows.size(), r.out.headers.back().words[IMAGE_WORD_HEIGHT]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteCorrupt, testing::ValuesIn(SuiteFiles(true)), TestName);

}  // namespace
}  // namespace pngtest
