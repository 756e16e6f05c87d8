#pragma once
// Standard input, output and error as a tool finds them at its start. One that
// was closed (`>&-`) is opened on /dev/null, so that no file the tool opens
// later takes its number and receives console bytes or messages meant for it;
// the tool learns which were closed, to report what it then cannot write.

namespace tervane::tool {

struct closed_streams {
    bool input = false;
    bool output = false;
    bool errors = false;
};

closed_streams hold_standard_streams();

}  // namespace tervane::tool
