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

// Of several files, the name goes before the percentage and is the last
// part to go as the terminal narrows.
TEST(ProgressLine, SaysWhoseFileItIsWhileThereIsRoom) {
    const ProgressFigures figures{812, 1200, 406};
    struct Case {
        int columns;
        std::string line;  // worked out by hand
    };
    // 812 of 1200 is 67%; 388 rows left at 406/s round to 0:01. The 50
    // characters of text leave the bar what is left of 79 (columns 80) or
    // 59, less 3, in cells 67% filled: 17 of 26, 4 of 6.
    const Case cases[] = {
        {80, "[#################.........] big.png 67% row 812 of 1200, 406 rows/s, 0:01 left"},
        {60, "[####..] big.png 67% row 812 of 1200, 406 rows/s, 0:01 left"},
        {40, "big.png 67%, 406 rows/s, 0:01 left"},
        {13, "big.png 67%"},
        {8, "67%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("columns " + std::to_string(c.columns));
        EXPECT_EQ(ProgressLine(figures, c.columns, "big.png"), c.line);
    }
}

}  // namespace
}  // namespace hosttest
