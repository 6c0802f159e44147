/*
 * Parses the command line into an Options, then plays it through the setup popup's controls and
 * callbacks, so that a port given takes the operator's own path.
 */
#include "window/options.h"

#include <iterator>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/link.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "window/setup.h"

const char kUsage[] = "Usage: ombrel [--port N] [--mode interval|auto|manual]\n"
                      "  --port N   open COM N (1 to 4) at start, as the setup popup's OK would\n"
                      "  --mode M   start in record mode M\n"
                      "  --help     show this text\n"
                      "  --version  show the version\n";

namespace {

constexpr int kPortMax = 4;

const KnownOption kKnownOptions[] = {
    {"--port", "a COM port number from 1 to 4"},
    {"--mode", "interval, auto or manual"},
};

}  // namespace

bool ParseOptions(int count, const char *const arguments[], Options *options, std::string *error)
{
    const auto take = [options](const std::string &name, const char *value) {
        unsigned long n = 0;
        // The range starts at 1, so "--port 0" is refused and a port of 0 still means none was
        // given.
        if (name == "--port") {
            if (!ReadWholeNumber(value, 1, kPortMax, &n)) return false;
            options->port = static_cast<int>(n);
            return true;
        }
        // Every name but --port lands here, so a new entry in kKnownOptions needs its own branch
        // above.
        options->mode = RecordModeNamed(value);
        return options->mode >= 0;
    };
    return ReadOptions(count, arguments, kKnownOptions, std::size(kKnownOptions), take, &options->line, error);
}

void ApplyOptions(const Options &options)
{
    // Popup and program get the same mode before OK, which takes the mode selected in the popup.
    if (options.mode >= 0) {
        SelectSetupRecordMode(options.mode);
        ApplyRecordMode(options.mode);
    }
    if (options.port == 0) return;
    SetCtrlVal(setup_panel, SETUP_COM_PORT, options.port);
    ComPortCallBack(setup_panel, SETUP_COM_PORT, EVENT_COMMIT, nullptr, 0, 0);
    int opened = 0;
    // The port callback leaves its result in this control; anything but 1 skips OK.
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &opened);
    if (opened == 1) OkCallBack(setup_panel, SETUP_OK, EVENT_COMMIT, nullptr, 0, 0);
}
