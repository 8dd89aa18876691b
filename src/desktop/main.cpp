#include "desktop/app.h"

int main(int argc, char** argv) { return tovrin::desktop::run_desktop_app(argc, argv); }
