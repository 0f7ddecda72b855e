// Separate instances on separate threads share no writable state: four
// threads decode four different files at once, each with its own instance,
// reading in portions and returning to save points, many times over. Run
// under ThreadSanitizer (tools/run_tests.sh builds it so), a race fails the
// test; without it, the rows are still checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

struct Job {
    ref::RawImage image;
    std::vector<uint8_t> png;
    std::vector<ref::DeliveredRow> expected;
};

// Reads the image in portions of `rowsPerCall` rows, returns to the save
// point taken after the first call and reads to the end again; the rows of
// both passes must be the expected ones.
void DecodeWithReturn(const Job &job, uint32_t rowsPerCall) {
    const ref::Format &f = job.image.format;
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    {
        FakeHost host(job.png);
        host.out.breaks.rowsPerCall = rowsPerCall;
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        host.Read();
        const SavePoint save = host.TakeSavePoint();
        const size_t first = host.out.rows.size();
        host.ReadToEnd();
        ASSERT_TRUE(RowsMatch(job.expected, f, host.out, 0, 0));
        ASSERT_EQ(host.out.rows.size(), f.height);
        host.RestoreSavePoint(save);
        host.ReadToEnd();
        ASSERT_TRUE(RowsMatch(job.expected, f, host.out, first, f.height));
        ASSERT_EQ(host.out.rows.size(), 2 * f.height - first);
    }
    EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
}

TEST(ParallelInstances, FourThreadsFourFiles) {
    const ref::Format formats[] = {
        {33, 21, 8, 2, false},  // RGB, hand-over rows
        {17, 29, 16, 6, true},  // RGB + alpha, interlaced, copied rows
        {45, 18, 2, 3, true},   // 2-bit palette, interlaced
        {24, 31, 4, 0, false},  // 4-bit grey
    };
    std::vector<Job> jobs;
    for (const ref::Format &f : formats) {
        Job job;
        job.image = RandomImage(f, f.width * 131 + f.height, f.interlaced ? 45455 : 100000);
        job.png = PngOf(job.image, {100, 0, 50});
        job.expected = ref::ExpectedDelivery(job.image);
        jobs.push_back(std::move(job));
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t) {
        threads.emplace_back([&job = jobs[t], t] {
            for (uint32_t round = 0; round < 40; ++round) {
                DecodeWithReturn(job, 1 + (round + uint32_t(t)) % 7);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
}

}  // namespace
}  // namespace pngtest
