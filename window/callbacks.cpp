// The program's callbacks by the names the resource file binds, and the controls each
// panel must hold; both are checked when a panel is loaded.
#include <iterator>

#include "catalogue/ids.h"
#include "live/link.h"
#include "recordfile/progress.h"
#include "report/report.h"
#include "runtime/userint.h"
#include "window/charts.h"
#include "window/dispatch.h"
#include "window/ombrel.h"
#include "window/publishpanel.h"
#include "window/setup.h"
#include "window/sortpanel.h"
#include "window/view.h"

namespace {

// Each row fills one of three function slots, in the order control, panel, menu, and leaves the
// other two null. The name is a separate string, so the compiler does not notice when it differs
// from the function beside it or from the name the resource file binds. Renaming a callback means
// changing both.
const CallbackEntry kCallbacks[] = {
    {"PanelCallBack", nullptr, PanelCallBack, nullptr},
    {"MenuCallBack", nullptr, nullptr, MenuCallBack},
    {"OkCallBack", OkCallBack, nullptr, nullptr},
    {"CancelCallBack", CancelCallBack, nullptr, nullptr},
    {"IntervalCallBack", IntervalCallBack, nullptr, nullptr},
    {"BufferSizeCallBack", BufferSizeCallBack, nullptr, nullptr},
    {"RecordModeCallBack", RecordModeCallBack, nullptr, nullptr},
    {"ComPortCallBack", ComPortCallBack, nullptr, nullptr},
    {"SelectFileCallBack", SelectFileCallBack, nullptr, nullptr},
    {"CancelProgressCallBack", CancelProgressCallBack, nullptr, nullptr},
    {"LimitsFieldCallBack", LimitsFieldCallBack, nullptr, nullptr},
    {"LimitsOkCallBack", LimitsOkCallBack, nullptr, nullptr},
    {"LimitsCancelCallBack", LimitsCancelCallBack, nullptr, nullptr},
    {"LimitsSaveCallBack", LimitsSaveCallBack, nullptr, nullptr},
    {"LimitsLoadCallBack", LimitsLoadCallBack, nullptr, nullptr},
    {"TrendWindowCallBack", TrendWindowCallBack, nullptr, nullptr},
    {"ChartCallBack", ChartCallBack, nullptr, nullptr},
    {"PublishOkCallBack", PublishOkCallBack, nullptr, nullptr},
    {"PublishCancelCallBack", PublishCancelCallBack, nullptr, nullptr},
};

// A control the program needs, named as the resource file names it.
constexpr RequiredControl Required(int id, const char *name, CtrlKind kind)
{
    // The braces fill the fields by position: id, name, kind.
    return {id, name, kind};
}
// The # takes the argument as it is written, before any expansion, so the name stays "MAIN_TREND"
// even if the id is itself a macro for a number. CONTROL(MAIN_TREND, Chart) gives
// Required(MAIN_TREND, "MAIN_TREND", CtrlKind::Chart). It needs a plain id: an expression would be
// turned into text whole, which is why BIN calls Required itself.
#define CONTROL(id, kind) Required(id, #id, CtrlKind::kind)

// The kind has to suit the calls made on the control: TrendWindowCallBack reads an int from the
// ring, and the chart drawing code sets axes and lines on the two Chart entries.
const RequiredControl kMainControls[] = {
    CONTROL(MAIN_VALUE, Text),
    CONTROL(MAIN_Q, Text),
    CONTROL(MAIN_DF, Text),
    CONTROL(MAIN_THETA, Text),
    CONTROL(MAIN_TABLE, Table),
    CONTROL(MAIN_START_TIME, Text),
    CONTROL(MAIN_END_TIME, Text),
    CONTROL(MAIN_MODE, Text),
    CONTROL(MAIN_FREQ, Text),
    CONTROL(MAIN_REC_STATUS, Text),
    CONTROL(MAIN_BUFFER_SIZE, Text),
    CONTROL(MAIN_RECORDS, Text),
    CONTROL(MAIN_INTERVAL, Text),
    CONTROL(MAIN_PORT, Text),
    CONTROL(MAIN_SORT_FRAME, Text),
    CONTROL(MAIN_SORT_RESULT, Text),
    CONTROL(MAIN_SORT_DEVIATION, Text),
    CONTROL(MAIN_SORT_COUNTS, Text),
    CONTROL(MAIN_CHARTS, Text),
    CONTROL(MAIN_TREND, Chart),
    CONTROL(MAIN_HISTOGRAM, Chart),
    CONTROL(MAIN_TREND_WINDOW, Ring),
    CONTROL(MAIN_STATS, Text),
    CONTROL(MAIN_PUBLISH, Text),
};

// Interval and buffer size are Numeric here but Text on the main panel, so rows cannot be copied
// between the two tables unchanged.
const RequiredControl kSetupControls[] = {
    CONTROL(SETUP_INTERVAL_MODE, Toggle), CONTROL(SETUP_INTERVAL, Numeric),    CONTROL(SETUP_AUTO_MODE, Toggle),
    CONTROL(SETUP_MANUAL_MODE, Toggle),   CONTROL(SETUP_COM_PORT, Ring),       CONTROL(SETUP_BUFFER_SIZE, Numeric),
    CONTROL(SETUP_TITLE_FILE, Text),      CONTROL(SETUP_PORT_OK, Indicator),   CONTROL(SETUP_OK, Button),
    CONTROL(SETUP_CANCEL, Button),        CONTROL(SETUP_TITLE_BUTTON, Button),
};

const RequiredControl kProgressControls[] = {CONTROL(PROGRESS_BAR, Progress), CONTROL(PROGRESS_CANCEL, Button)};

const RequiredControl kReportControls[] = {
    CONTROL(REPORT_TABLE, Table),   CONTROL(REPORT_PRINT_DATE, Text), CONTROL(REPORT_PAGE, Text),
    CONTROL(REPORT_PAGES, Text),    CONTROL(REPORT_END_TIME, Text),   CONTROL(REPORT_REC_MODE, Text),
    CONTROL(REPORT_INTERVAL, Text), CONTROL(REPORT_RECORDS, Text),    CONTROL(REPORT_START_TIME, Text),
    CONTROL(REPORT_FILE, Text),     CONTROL(REPORT_TITLE, TextBox),
};

// A bin's field and its message, named as the resource file names them.
#define BIN(n)                                                                                                         \
    Required(LIMITS_BIN1 + (n)-1, "LIMITS_BIN" #n, CtrlKind::Text),                                                    \
        Required(LIMITS_BIN1_MSG + (n)-1, "LIMITS_BIN" #n "_MSG", CtrlKind::Text)
// Each BIN line yields two entries, so the nine of them add 18 and the table holds 30. BIN(3)
// gives LIMITS_BIN1 + 2 named "LIMITS_BIN3" and LIMITS_BIN1_MSG + 2 named "LIMITS_BIN3_MSG". This
// relies on the nine field ids being consecutive, and the nine message ids likewise; otherwise a
// name would be paired with another control's id.
const RequiredControl kLimitsControls[] = {
    CONTROL(LIMITS_ON, Toggle),
    CONTROL(LIMITS_QUANTITY, Ring),
    CONTROL(LIMITS_NOMINAL, Text),
    CONTROL(LIMITS_NOMINAL_MSG, Text),
    CONTROL(LIMITS_NOMINAL_UNIT, Text),
    BIN(1),
    BIN(2),
    BIN(3),
    BIN(4),
    BIN(5),
    BIN(6),
    BIN(7),
    BIN(8),
    BIN(9),
    CONTROL(LIMITS_SECONDARY, Text),
    CONTROL(LIMITS_SECONDARY_CAPTION, Text),
    CONTROL(LIMITS_SECONDARY_MSG, Text),
    CONTROL(LIMITS_OK, Button),
    CONTROL(LIMITS_CANCEL, Button),
    CONTROL(LIMITS_SAVE, Button),
    CONTROL(LIMITS_LOAD, Button),
};
#undef BIN

// The statistics are a Table here, while the main panel and the chart page show theirs as one
// Text.
const RequiredControl kSummaryControls[] = {
    CONTROL(SUMMARY_SOURCE, Text),
    CONTROL(SUMMARY_LIMITS, Text),
    CONTROL(SUMMARY_COUNTS, Table),
    CONTROL(SUMMARY_STATS, Table),
};

// PrintChartPage loads this panel on first use and fills all four controls. There is no window
// ring because the printed trend always uses TrendWindow::All.
const RequiredControl kChartPageControls[] = {
    CONTROL(CHARTPAGE_SOURCE, Text),
    CONTROL(CHARTPAGE_TREND, Chart),
    CONTROL(CHARTPAGE_HISTOGRAM, Chart),
    CONTROL(CHARTPAGE_STATS, Text),
};

const RequiredControl kPublishControls[] = {
    CONTROL(PUBLISH_ON, Toggle),     CONTROL(PUBLISH_HOST, Text),  CONTROL(PUBLISH_PORT, Text),
    CONTROL(PUBLISH_PREFIX, Text),   CONTROL(PUBLISH_BENCH, Text), CONTROL(PUBLISH_USER, Text),
    CONTROL(PUBLISH_PASSWORD, Text), CONTROL(PUBLISH_TLS, Toggle), CONTROL(PUBLISH_OK, Button),
    CONTROL(PUBLISH_CANCEL, Button),
};

#undef CONTROL

}  // namespace

// Has to run before the first panel is loaded, since loading checks against what is registered
// here. The tables have static storage, so pointers to them stay valid for the whole run.
void RegisterProgram()
{
    // std::size counts the rows at compile time, so a new row needs no change here.
    RegisterCallbacks(kCallbacks, std::size(kCallbacks));
    // All the control tables share one element type, so a panel id paired with the wrong table
    // would still compile.
    RegisterPanelCatalogue(MAIN, kMainControls, std::size(kMainControls));
    RegisterPanelCatalogue(SETUP, kSetupControls, std::size(kSetupControls));
    RegisterPanelCatalogue(PROGRESS, kProgressControls, std::size(kProgressControls));
    RegisterPanelCatalogue(REPORT, kReportControls, std::size(kReportControls));
    RegisterPanelCatalogue(LIMITS, kLimitsControls, std::size(kLimitsControls));
    RegisterPanelCatalogue(SUMMARY, kSummaryControls, std::size(kSummaryControls));
    RegisterPanelCatalogue(CHARTPAGE, kChartPageControls, std::size(kChartPageControls));
    RegisterPanelCatalogue(PUBLISH, kPublishControls, std::size(kPublishControls));
}
