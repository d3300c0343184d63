// kova_tool: the management tool's program entry.
#include <QApplication>

#include "tool/tool_start.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return kova::tool::runTool(app);
}
