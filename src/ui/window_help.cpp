#include "ui/window_options.h"

namespace varnel2 {

// The options after the systems' own first ones, said alike on both.
const char kWindowSharedOptions[] =
    "  --link sim       Puts the virtual module behind every link button, with the\n"
    "                   pin sense of the link chosen, and shows what it received in a\n"
    "                   window of its own: no hardware is touched.\n"
    "  --reference HZ   The module's reference as its crystal really runs, in Hz\n"
    "                   (10000050.5), over the reference file's: the search aims at\n"
    "                   the true output and the label shows it.\n"
    "  --ppm PPM        The same as the crystal's deviation in ppm (+5, -2.41).\n"
    "  --serve [ADDR:]PORT\n"
    "                   Lets radio software tune the module through the window:\n"
    "                   serves the network protocol of Hamlib's rigctld as\n"
    "                   'varnel2ctl serve' does ('rigctl -m 2 -r 127.0.0.1:4532'),\n"
    "                   over the link the window has chosen; F moves the slider,\n"
    "                   and f answers what the window shows. PORT alone listens on\n"
    "                   127.0.0.1; A.B.C.D:PORT or [IPv6]:PORT elsewhere (no\n"
    "                   authentication: only on a network you trust).\n"
    "  -h, --help       Shows this help.\n"
    "  --version        Shows the program's version.\n"
    "Qt's standard options (-platform, -style, ...) are passed on to Qt.\n\n";

}  // namespace varnel2
