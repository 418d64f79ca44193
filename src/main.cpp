#include "src/lib.hpp"

// The launcher reads no argument: everything it needs is compiled in.
int main() {
    wf::launcher::run();
}
