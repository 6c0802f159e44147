#include "window/options.h"

#include <cstring>
#include <strings.h>

#include "window/setup.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/link.h"
#include "table/run.h"
#include "runtime/userint.h"

const char kUsage[] = "Usage: ombrel [--port N] [--mode interval|auto|manual]\n"
                      "  --port N   open COM N (1 to 4) at start, as the setup popup's OK would\n"
                      "  --mode M   start in record mode M\n"
                      "  --help     show this text\n"
                      "  --version  show the version\n";

namespace {

constexpr int kPortMax = 4;

// The record mode named (in any case), or -1.
int ModeNamed(const char *name)
{
    for (int m = 0; m < 3; ++m)
        if (strcasecmp(name, recmode_string[m]) == 0) return m;
    return -1;
}

// Port number 1 to kPortMax written as digits only, or 0.
int PortNumbered(const char *text)
{
    if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '0' + kPortMax) return 0;
    return text[0] - '0';
}

}  // namespace

bool ParseOptions(int count, const char *const arguments[], Options *options, std::string *error)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = arguments[i];
        if (name == "--help" || name == "-h") {
            options->help = true;
            continue;
        }
        if (name == "--version") {
            options->version = true;
            continue;
        }
        if (name != "--port" && name != "--mode") {
            *error = "unknown argument \"" + name + "\"";
            return false;
        }
        if (i + 1 == count) {
            *error = name + " needs a value";
            return false;
        }
        const char *value = arguments[++i];
        if (name == "--port" && (options->port = PortNumbered(value)) == 0) {
            *error = "--port takes a COM port number from 1 to 4, not \"" + std::string(value) + "\"";
            return false;
        }
        if (name == "--mode" && (options->mode = ModeNamed(value)) < 0) {
            *error = "--mode takes interval, auto or manual, not \"" + std::string(value) + "\"";
            return false;
        }
    }
    return true;
}

void ApplyOptions(const Options &options)
{
    if (options.mode >= 0) {
        SelectSetupRecordMode(options.mode);
        ApplyRecordMode(options.mode);
    }
    if (options.port == 0) return;
    SetCtrlVal(setup_panel, SETUP_COM_PORT, options.port);
    ComPortCallBack(setup_panel, SETUP_COM_PORT, EVENT_COMMIT, nullptr, 0, 0);
    int opened = 0;
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &opened);
    if (opened == 1) OkCallBack(setup_panel, SETUP_OK, EVENT_COMMIT, nullptr, 0, 0);
}
