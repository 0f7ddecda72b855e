// The progress line fits every terminal width without wrapping, and says the
// rows per second and the time left where there is room.
#include <gtest/gtest.h>

#include "progress_bar.h"

namespace hosttest {
namespace {

using pngfilter::cli::ProgressFigures;
using pngfilter::cli::ProgressLine;

TEST(ProgressLine, FitsEveryWidthAndTellsRateAndTimeLeftWhenItCan) {
    struct Case {
        ProgressFigures figures;
        std::string percent;  // worked out by hand
        std::string rate;
        std::string left;
    };
    const Case cases[] = {
        {{812, 1200, 406}, "67%", ", 406 rows/s", ", 0:01 left"},     // 388 rows at 406/s
        {{1, 3000000, 250}, "0%", ", 250 rows/s", ", 3:20:00 left"},  // 11999.996 s
        {{50000, 100000, 25000}, "50%", ", 25k rows/s", ", 0:02 left"},
        {{7, 7, 0}, "100%", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent + c.rate);
        for (int columns = 0; columns <= 200; ++columns) {
            SCOPED_TRACE("columns " + std::to_string(columns));
            std::string line = ProgressLine(c.figures, columns);
            ASSERT_LE(line.size(), static_cast<size_t>(std::max(columns - 1, 0)));
            ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
            if (columns > 60) {
                EXPECT_NE(line.find(c.percent + " row " + std::to_string(c.figures.rows)),
                          std::string::npos)
                    << line;
                EXPECT_NE(line.find(c.rate + c.left), std::string::npos) << line;
                EXPECT_EQ(line[0], '[');
            }
            if (columns > static_cast<int>(c.percent.size())) {
                EXPECT_NE(line.find(c.percent), std::string::npos) << line;
            }
        }
    }
}

}  // namespace
}  // namespace hosttest
