// The catalogue of the user interface: panel resource ids, control ids, menu item ids,
// toolbar positions and the colours that show a state. The resource file "Ombrel.uir"
// carries the same ids on its panels, controls and menu items.
#pragma once

// Panels, by resource id.
constexpr int MAIN = 1;
constexpr int REPORT = 2;
constexpr int SETUP = 3;
constexpr int PROGRESS = 4;
constexpr int LIMITS = 5;
constexpr int SUMMARY = 6;
constexpr int CHARTPAGE = 7;
constexpr int PUBLISH = 8;

// Controls of the main panel.
constexpr int MAIN_VALUE = 2;
constexpr int MAIN_Q = 3;
constexpr int MAIN_DF = 4;
constexpr int MAIN_THETA = 5;
constexpr int MAIN_TABLE = 6;
constexpr int MAIN_START_TIME = 10;
constexpr int MAIN_END_TIME = 11;
constexpr int MAIN_MODE = 14;
constexpr int MAIN_FREQ = 15;
constexpr int MAIN_REC_STATUS = 18;
constexpr int MAIN_BUFFER_SIZE = 19;
constexpr int MAIN_RECORDS = 20;
constexpr int MAIN_INTERVAL = 21;
constexpr int MAIN_PORT = 22;
constexpr int MAIN_SORT_FRAME = 40;  // holds the result and the deviation; hidden while sorting is off
constexpr int MAIN_SORT_RESULT = 41;
constexpr int MAIN_SORT_DEVIATION = 42;
constexpr int MAIN_SORT_COUNTS = 43;
constexpr int MAIN_CHARTS = 50;  // holds the charts and the statistics; hidden by View > Charts
constexpr int MAIN_TREND = 51;
constexpr int MAIN_HISTOGRAM = 52;
constexpr int MAIN_TREND_WINDOW = 53;  // 0 1 min, 1 10 min, 2 1 h, 3 all
constexpr int MAIN_STATS = 54;
constexpr int MAIN_PUBLISH = 60;  // the publisher's state beside the port

// Controls of the limits popup. A bin's field and its message are LIMITS_BIN1 + n - 1 and
// LIMITS_BIN1_MSG + n - 1.
constexpr int LIMITS_ON = 2;
constexpr int LIMITS_QUANTITY = 3;  // 0 inductance, 1 capacitance, 2 resistance
constexpr int LIMITS_NOMINAL = 4;
constexpr int LIMITS_NOMINAL_MSG = 5;
constexpr int LIMITS_NOMINAL_UNIT = 6;
constexpr int LIMITS_BIN1 = 11;
constexpr int LIMITS_BIN1_MSG = 21;
constexpr int LIMITS_SECONDARY = 30;
constexpr int LIMITS_SECONDARY_CAPTION = 31;
constexpr int LIMITS_SECONDARY_MSG = 32;
constexpr int LIMITS_OK = 40;
constexpr int LIMITS_CANCEL = 41;
constexpr int LIMITS_SAVE = 42;
constexpr int LIMITS_LOAD = 43;

// Controls of the setup popup.
constexpr int SETUP_INTERVAL_MODE = 5;
constexpr int SETUP_INTERVAL = 6;
constexpr int SETUP_AUTO_MODE = 7;
constexpr int SETUP_MANUAL_MODE = 8;
constexpr int SETUP_COM_PORT = 9;
constexpr int SETUP_BUFFER_SIZE = 10;
constexpr int SETUP_OK = 11;
constexpr int SETUP_CANCEL = 12;
constexpr int SETUP_TITLE_BUTTON = 13;
constexpr int SETUP_TITLE_FILE = 15;
constexpr int SETUP_PORT_OK = 16;

// Controls of the progress popup.
constexpr int PROGRESS_BAR = 2;
constexpr int PROGRESS_CANCEL = 3;  // shown while a record file loads or a report prints

// Controls of the report page.
constexpr int REPORT_TABLE = 2;
constexpr int REPORT_PRINT_DATE = 4;
constexpr int REPORT_PAGE = 5;
constexpr int REPORT_PAGES = 7;
constexpr int REPORT_END_TIME = 13;
constexpr int REPORT_REC_MODE = 14;
constexpr int REPORT_INTERVAL = 15;
constexpr int REPORT_RECORDS = 16;
constexpr int REPORT_START_TIME = 19;
constexpr int REPORT_FILE = 20;
constexpr int REPORT_TITLE = 22;

// Controls of the sorting summary page that ends a report while sorting is on.
constexpr int SUMMARY_SOURCE = 2;
constexpr int SUMMARY_LIMITS = 3;
constexpr int SUMMARY_COUNTS = 4;
constexpr int SUMMARY_STATS = 5;

// Controls of the charts page that follows the records' pages of a report.
constexpr int CHARTPAGE_SOURCE = 2;
constexpr int CHARTPAGE_TREND = 3;
constexpr int CHARTPAGE_HISTOGRAM = 4;
constexpr int CHARTPAGE_STATS = 5;

// Controls of the Publishing popup.
constexpr int PUBLISH_ON = 2;
constexpr int PUBLISH_HOST = 3;
constexpr int PUBLISH_PORT = 4;
constexpr int PUBLISH_PREFIX = 5;
constexpr int PUBLISH_BENCH = 6;
constexpr int PUBLISH_USER = 7;
constexpr int PUBLISH_PASSWORD = 8;
constexpr int PUBLISH_TLS = 9;
constexpr int PUBLISH_OK = 10;
constexpr int PUBLISH_CANCEL = 11;

// Command items of the main panel's menu bar.
constexpr int MENU_NEW = 3;
constexpr int MENU_OPEN = 4;
constexpr int MENU_SAVE = 5;
constexpr int MENU_PRINT = 7;
constexpr int MENU_EXIT = 9;
constexpr int MENU_SETUP = 11;
constexpr int MENU_INTERVAL = 13;
constexpr int MENU_OPTIONS = 14;
constexpr int MENU_START = 16;
constexpr int MENU_STOP = 17;
constexpr int MENU_RESUME = 18;
constexpr int MENU_MANUAL = 20;
constexpr int MENU_HELP = 22;
constexpr int MENU_ABOUT = 24;
constexpr int MENU_LIMITS = 25;
constexpr int MENU_CHARTS = 26;  // checkable: the charts shown
constexpr int MENU_PUBLISH = 27;

// Toolbar positions, counted from 1 over buttons and separators.
constexpr int TOOLBAR_NEW = 1;
constexpr int TOOLBAR_OPEN = 2;
constexpr int TOOLBAR_SAVE = 3;
constexpr int TOOLBAR_PRINT = 5;
constexpr int TOOLBAR_SETUP = 7;
constexpr int TOOLBAR_INTERVAL = 8;
constexpr int TOOLBAR_START = 10;
constexpr int TOOLBAR_STOP = 11;
constexpr int TOOLBAR_MANUAL = 12;
constexpr int TOOLBAR_ABOUT = 14;
constexpr int TOOLBAR_LIMITS = 16;

// State colours of MAIN_REC_STATUS and MAIN_PORT.
constexpr int COLOR_BLUE = 0x0000FF;
constexpr int COLOR_GREEN = 0x00754F;
constexpr int COLOR_RED = 0xFF0000;
// Colours of MAIN_VALUE on its dark panel: a reading, and a warning such as the time-out.
constexpr int COLOR_READING = 0x7CF29C;
constexpr int COLOR_WARNING = 0xFFB000;
// Colours of a sorting result: a bin is COLOR_GREEN, OUT is COLOR_RED.
constexpr int COLOR_AMBER = 0xD98200;  // AUX
constexpr int COLOR_GREY = 0x808080;   // no result

// The resource file, looked up in the program's directory.
constexpr char kResourceFile[] = "Ombrel.uir";
