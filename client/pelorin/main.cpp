// Pelorin: the desktop client. Loads what the windows need from the service
// and the ini files, then shows the log viewer until it is closed.

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "client/pelorin/BusyScope.h"
#include "client/pelorin/GuiNotifier.h"
#include "client/pelorin/LogWindow.h"
#include "client/pelorin/PelorinContext.h"
#include "client/pelorin/UiServices.h"

using namespace plx;
using namespace plx::pelorin;

namespace {

// Without a screen that answers, the platform's start-up ends fatally: end
// with a text of our own instead of a core dump.
void endWithoutScreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    std::fputs("Pelorin: 画面に接続できないため起動できません（DISPLAY または WAYLAND_DISPLAY を確かめてください）\n",
               stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QtMessageHandler previous = qInstallMessageHandler(endWithoutScreen);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // Qt's own dialogs (the choosers) speak the windows' language.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    DesktopUi ui;
    GuiNotifier notifier(ui); // outlives the wrapper that shows its boxes
    AppState state;           // outlives the window, which follows its wrapper
    askToQuitWhenClosedBusy(ui);
    PelorinContext context{state, ui, {}};
    LogWindow window(context);
    window.openAndLoad(notifier);
    int code = app.exec();
    // A transfer nobody waits for may never end: the program ends without it.
    if (state.wrapper && state.wrapper->busy()) std::_Exit(code);
    return code;
}
