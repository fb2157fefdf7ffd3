// The log viewer: the filter's checks, the list and detail cells, the mode
// switch, re-run and settings on a session, and the hourglass of a call.
#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <stdexcept>

#include "client/pelorin/BusyScope.h"
#include "client/pelorin/GuiNotifier.h"
#include "client/pelorin/LogFilterCheck.h"
#include "client/pelorin/LogWindow.h"
#include "client/pelorin/TransferRun.h"
#include "tests/client/pelorin/PelorinTestSupport.h"

using namespace plx;
using namespace plx::pelorin;
using plx::test::NoService;
using plx::test::writeFile;

namespace {

// A session log line: the 23 fields with the given ones set.
std::string sessionLine(const std::map<std::size_t, std::string>& set) {
    std::string line;
    // Builds the line one field at a time. Index 0 gets no leading comma and each later index adds
    // one, so an empty map still gives kFieldCount-1 commas. For example {{1,"x"}} yields
    // ",x,,,…". Fields not in the map stay empty.
    for (std::size_t i = 0; i < SessionLog::kFieldCount; ++i) {
        if (i) line += ',';
        if (auto it = set.find(i); it != set.end()) line += it->second;
    }
    return line;
}

// Builds a FileRec for the kinds table. Every record made here gets the same AccessKey "AK", so
// the kinds can only be told apart by type, service number and protocol file name.
FileRec kind(const std::string& type, const std::string& name, std::int32_t serviceNo, const std::string& protocol) {
    FileRec rec;
    rec.FileType = type;
    rec.DataName = name;
    rec.ServiceNo = serviceNo;
    rec.ProtocolFilename = protocol;
    rec.AccessKey = "AK";
    return rec;
}

// Three sessions on 2005/11/02: a send of K001 with its API line, a
// delivery by the center under service number 40000 (no API line), and a
// session whose service number no 32-bit kind can have.
void writeDay(NoService& s) {
    // Points both log locations of the state at one folder under the test home. LogWindow then
    // reads the session and API files written below from the same place.
    auto logs = s.home() / "logs";
    std::filesystem::create_directories(logs);
    s.state.logSettings.apiLogLocation = logs.string();
    s.state.logSettings.sessionLogLocation = logs.string();
    using S = SessionLog;
    // The first line sets every field except kRecordCount. The second sets only a few fields. The
    // third sets just start, service number and protocol file name, so its level, kind and result
    // fields are empty.
    std::string sessions =
        sessionLine({{S::kLevel, "0"},
                     {S::kStart, "20051102093005"},
                     {S::kEnd, "20051102093107"},
                     {S::kTransferKind, "20"},
                     {S::kPhase, "31"},
                     {S::kResultCode, "00"},
                     {S::kDetail, "0"},
                     {S::kCenterHost, "center"},
                     {S::kCenterId, "9001"},
                     {S::kSessionId, "S1"},
                     {S::kPassword, "pw"},
                     {S::kProtocolVersion, "1.0"},
                     {S::kServiceNo, "7"},
                     {S::kProtocolFilename, "PF01"},
                     {S::kAccessKey, "AK0001"},
                     {S::kCenterFileName, "c.dat"},
                     {S::kRecordLength, "1"},
                     {S::kFileSize, "1234"},
                     {S::kCompress, "1"},
                     {S::kRecordFormat, "1"},
                     {S::kLoadNo, "00000001"},
                     {S::kRecordKey, "RK1"}}) +
        "\n" +
        sessionLine({{S::kLevel, "2"},
                     {S::kStart, "20051102100000"},
                     {S::kTransferKind, "30"},
                     {S::kResultCode, "98"},
                     {S::kServiceNo, "40000"},
                     {S::kProtocolFilename, "PF02"},
                     {S::kRecordCount, "3"}}) +
        "\n" +
        sessionLine({{S::kStart, "20051102110000"}, {S::kServiceNo, "99999999999"}, {S::kProtocolFilename, "PF01"}}) +
        "\n";
    // The day in both file names is the same 20051102 that the start times carry.
    writeFile(logs / "plsession20051102.log", sessions);
    // Only the first API line carries S1, the session id of the first session line, so only that
    // session gets an API line. The S2 line matches none of the three sessions.
    writeFile(logs / "plapi20051102.log", "20051102093107,0,0,,S1,PLSendData,K001,/data,out.dat\n"
                                          "20051102093200,0,0,,S2,PLSetData,K001,/data,other.dat\n");
    // K001 matches the first session by 7 and PF01, and K002 matches the second by 40000 and PF02.
    // The third session's 99999999999 does not fit an int32 ServiceNo, so it matches no kind even
    // though its protocol file name is K001's.
    s.state.kinds.add(kind("K001", "売上", 7, "PF01"), {"/data/out.dat", "send"});
    s.state.kinds.add(kind("K002", "受注", 40000, "PF02"), {"/data/in.dat", "recv"});
}

// Reads the display text through the model, so the checks see what the view shows. An index
// outside the model is invalid, and its data converts to an empty string.
QString cell(QTableView* view, int row, int column) { return view->model()->index(row, column).data().toString(); }

// Looks a widget up by its object name. A name that is not found gives null.
QTableView* view(LogWindow& w, const char* name) { return w.findChild<QTableView*>(QString::fromLatin1(name)); }
QLineEdit* box(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); }
QAction* action(QWidget& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }
QPushButton* button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(QString::fromLatin1(name)); }

// Makes the row current and selects all of it in one call. This emits the selection model's change
// signals that the window's selected session follows.
void selectRow(QTableView* v, int row) {
    v->selectionModel()->setCurrentIndex(v->model()->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

class LogWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each check clears the recorded boxes, re-displays, and expects exactly one input-check box
    // with the given text and the focus on the box at fault. The boxes are judged From date, From
    // time, To date, To time, then From before To, and the first failure stops the rest.
    void theFilterBoxesAreCheckedInOrder() {
        NoService s;
        LogWindow w(s.context);
        // Shown and active, so focusWidget reports where the window moves the focus.
        w.show();
        QVERIFY(test::becameActive(&w));
        auto check = [&](const char* focus, const QString& text) {
            s.ui.boxes.clear();
            w.redisplay();
            QCOMPARE(s.ui.boxes.size(), std::size_t(1));
            QCOMPARE(s.ui.boxes[0].title, QString::fromUtf8(kInputCheckTitle));
            QCOMPARE(s.ui.boxes[0].text, text);
            QCOMPARE(QApplication::focusWidget(), box(w, focus));
        };
        box(w, "txtDateFrom")->setText("2005/13/01");
        box(w, "txtTimeFrom")->setText("25:00");
        box(w, "txtDateTo")->setText("11/02");
        box(w, "txtTimeTo")->setText("9.30");
        // All four boxes are wrong, yet only the From date is reported.
        check("txtDateFrom", QString::fromUtf8("日付に\"2005/11/02\"のフォーマットで入力してください"));
        box(w, "txtDateFrom")->setText("2005/1/2");
        check("txtTimeFrom", QString::fromUtf8("時刻に\"9:05\"のフォーマットで入力してください"));
        // A date that passes is written back zero-padded, so 2005/1/2 becomes 2005/01/02.
        QCOMPARE(box(w, "txtDateFrom")->text(), QString("2005/01/02")); // rewritten as it passed
        box(w, "txtTimeFrom")->setText("9:30");
        check("txtDateTo", QString::fromUtf8("日付に\"2005/11/02\"のフォーマットで入力してください"));
        box(w, "txtDateTo")->setText("2005/1/1");
        check("txtTimeTo", QString::fromUtf8("時刻に\"9:05\"のフォーマットで入力してください"));
        box(w, "txtTimeTo")->setText("9:30");
        // The range 2005/01/02 9:30 to 2005/01/01 9:30 runs backwards, and it is reported on the
        // From date box.
        check("txtDateFrom", QString::fromUtf8("日付時刻(From)を日付時刻(To)の前に設定してください"));
        box(w, "txtDateTo")->setText("2005/01/02");
        s.ui.boxes.clear();
        // Both ends are now 2005/01/02 9:30.
        w.redisplay(); // equal From and To pass
        QVERIFY(s.ui.boxes.empty());
    }

    void theListShowsEachSessionByItsKind() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        // Loads the three sessions of writeDay, one row each, in file order.
        w.loadFirst();
        QTableView* list = view(w, "lvwIchiran");
        QCOMPARE(list->model()->rowCount(), 3);
        const QStringList headers{"No.", "セッションID", "ファイル名称", "送受信区分", "開始", "終了", "結果", "件数"};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        // The No. column counts from 1. S1 comes from the attached API line, and 売上 and 送信 from
        // the matched kind K001. The start 20051102093005 shows as 2005/11/02 9:30, with seconds
        // dropped and no leading zero on the hour. Result 00 reads 正常(00). The unset record count
        // shows as one space.
        QCOMPARE((QStringList{cell(list, 0, 0), cell(list, 0, 1), cell(list, 0, 2), cell(list, 0, 3), cell(list, 0, 4),
                              cell(list, 0, 5), cell(list, 0, 6), cell(list, 0, 7)}),
                 (QStringList{"1", "S1", "売上", "送信", "2005/11/02 9:30", "2005/11/02 9:31", "正常(00)", " "}));
        // The center's delivery: no API line, a service number above 16 bits.
        QCOMPARE(
            (QStringList{cell(list, 1, 1), cell(list, 1, 2), cell(list, 1, 3), cell(list, 1, 6), cell(list, 1, 7)}),
            (QStringList{"", "受注", "受信", "Unknown(98)", "3"}));
        // A number no kind can have matches none.
        QCOMPARE(cell(list, 2, 2), QString());
        QCOMPARE(cell(list, 2, 3), QString());
        // Rows are present and the first is selected after the load, so re-run is offered.
        QVERIFY(button(w, "cmdReDo")->isEnabled());
        QCOMPARE(w.selectedSession(), std::optional<std::size_t>(0));
    }

    void noColumnCutsItsHeaderOrASessionId() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        w.resize(640, 480); // the narrowest the window allows
        w.show();
        w.loadFirst();
        for (const char* name : {"lvwIchiran", "lvwSyousai"}) {
            QTableView* v = view(w, name);
            for (int c = 0; c < v->model()->columnCount(); ++c)
                QVERIFY(v->columnWidth(c) >= v->horizontalHeader()->sectionSizeHint(c));
            // The session id column is wider than an 18-digit id in the view's font.
            QVERIFY(v->columnWidth(1) > v->fontMetrics().horizontalAdvance("202612122108460001"));
        }
        QTableView* list = view(w, "lvwIchiran");
        // The start cell also carries its full text as a tooltip.
        QCOMPARE(list->model()->index(0, 4).data(Qt::ToolTipRole).toString(), QString("2005/11/02 9:30"));
    }

    void theDetailViewShows36RowsPerSession() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        w.loadFirst();
        // The detail view holds 36 rows for each of the three sessions, 108 in all.
        w.showDetail();
        QTableView* detail = view(w, "lvwSyousai");
        QCOMPARE(detail->model()->rowCount(), 3 * 36);
        const QStringList labels{"日付",
                                 "エラーコード",
                                 "詳細コード",
                                 "メッセージ",
                                 "API名",
                                 "引数1",
                                 "引数2",
                                 "引数3",
                                 "引数4",
                                 "引数5",
                                 "引数6",
                                 "引数7",
                                 "引数8",
                                 "引数9",
                                 "ログ種別",
                                 "通信開始日付",
                                 "通信終了日付",
                                 "通信種別",
                                 "障害箇所",
                                 "集配信結果コード",
                                 "詳細コード",
                                 "相手ホスト",
                                 "センタID",
                                 "パスワード",
                                 "プロトコル識別",
                                 "業務番号",
                                 "プロトコル上ファイル名",
                                 "ファイルアクセスキー",
                                 "センターファイル名",
                                 "レコード長",
                                 "レコード数",
                                 "ファイル長",
                                 "データ圧縮フラグ",
                                 "レコードフラグ",
                                 "ロード番号",
                                 "運用ファイル名"};
        // The first 14 values come from the attached API line: date, error and detail codes,
        // message, API name and nine arguments. The other 22 come from session fields. A coded
        // field shows a name with its code in parentheses, such as 情報(0) for level 0.
        const QStringList values{"2005/11/02 9:31",
                                 "0",
                                 "0",
                                 "",
                                 "PLSendData",
                                 "K001",
                                 "/data",
                                 "out.dat",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "情報(0)",
                                 "2005/11/02 9:30",
                                 "2005/11/02 9:31",
                                 "端末起動集信(20)",
                                 "完了回答(31)",
                                 "正常(00)",
                                 "0",
                                 "center",
                                 "9001",
                                 "pw",
                                 "1.0",
                                 "7",
                                 "PF01",
                                 "AK0001",
                                 "c.dat",
                                 "1",
                                 "",
                                 "1234",
                                 "gzipによる圧縮(1)",
                                 "可変長(1)",
                                 "00000001",
                                 "RK1"};
        // Every row of a session repeats its No. and session id, with the label in column 2 and
        // the value in column 3.
        for (int r = 0; r < 36; ++r) {
            QCOMPARE(cell(detail, r, 0), QString("1"));
            QCOMPARE(cell(detail, r, 1), QString("S1"));
            QCOMPARE(cell(detail, r, 2), labels[r]);
            QCOMPARE(cell(detail, r, 3), values[r]);
        }
        // Without an API line the session id and the rows 日付 to 引数9 are empty.
        for (int r = 36; r < 36 + 14; ++r) {
            QCOMPARE(cell(detail, r, 0), QString("2"));
            QCOMPARE(cell(detail, r, 1), QString());
            QCOMPARE(cell(detail, r, 3), QString());
        }
        // Row 36+14 is the second session's ログ種別, where level 2 reads エラー(2). Row 36+17 is its
        // 通信種別, where kind 30 reads センタ起動配信(30).
        QCOMPARE(cell(detail, 36 + 14, 3), QString("エラー(2)"));
        QCOMPARE(cell(detail, 36 + 17, 3), QString("センタ起動配信(30)"));
    }

    void theSelectedSessionSurvivesTheModeSwitch() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        w.loadFirst();
        QTableView* list = view(w, "lvwIchiran");
        QTableView* detail = view(w, "lvwSyousai");
        QCOMPARE(w.windowTitle(), QString("Korvane PLX ログ一覧"));
        // List mode is in front, so the menu entry for it is off.
        QVERIFY(!action(w, "mnuIchiran")->isEnabled());
        selectRow(list, 2);
        action(w, "mnuSyousai")->trigger();
        QCOMPARE(w.windowTitle(), QString("Korvane PLX ログ詳細"));
        QVERIFY(w.detailMode());
        // Session index 2 maps to detail row 2*36 = 72, the first row of that session.
        QCOMPARE(detail->selectionModel()->selectedRows().value(0).row(), 72);
        QVERIFY(detail->isEnabled() && !list->isEnabled());
        QVERIFY(button(w, "cmdIchiran")->isEnabled() && !button(w, "cmdSyousai")->isEnabled());
        QVERIFY(action(w, "mnuIchiran")->isEnabled() && !action(w, "mnuSyousai")->isEnabled());
        selectRow(detail, 36 + 20); // a row of the second session
        // Row 56 lies in rows 36..71, so it belongs to session index 1.
        QCOMPARE(w.selectedSession(), std::optional<std::size_t>(1));
        button(w, "cmdIchiran")->click();
        QCOMPARE(w.windowTitle(), QString("Korvane PLX ログ一覧"));
        // The list selects the session that was current in the detail view.
        QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 1);
        QVERIFY(list->isEnabled() && !detail->isEnabled());
        // A re-display while the detail view is in front fills it at once.
        w.showDetail();
        // The re-display reloads the logs and selects the first session again, index 0.
        w.redisplay();
        QCOMPARE(detail->model()->rowCount(), 3 * 36);
        QCOMPARE(w.selectedSession(), std::optional<std::size_t>(0));
    }

    void anEmptyListOffersNoRerun() {
        NoService s;
        LogWindow w(s.context);
        w.loadFirst();
        // No log files exist under this home, so the list is empty.
        QCOMPARE(view(w, "lvwIchiran")->model()->rowCount(), 0);
        QVERIFY(!button(w, "cmdReDo")->isEnabled());
        QVERIFY(!action(w, "popReDo")->isEnabled());
        QVERIFY(!action(w, "popSettei")->isEnabled());
        QCOMPARE(w.selectedSession(), std::nullopt);
        // With no selected session, both calls return without showing any box.
        w.rerun();
        w.openKindSettings();
        QVERIFY(s.ui.boxes.empty());
    }

    void aSessionWithoutItsKindCannotBeRerunOrSet() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        w.loadFirst();
        // Row 2 is the session whose service number no kind has.
        selectRow(view(w, "lvwIchiran"), 2);
        w.rerun();
        w.openKindSettings();
        // Each call reports the missing file name under its own title.
        QCOMPARE(s.ui.boxes.size(), std::size_t(2));
        QCOMPARE(s.ui.boxes[0].title, QString("Korvane PLX 送受信"));
        QCOMPARE(s.ui.boxes[0].text, QString("ファイル名称が見つからないため、再実行できません。"));
        QCOMPARE(s.ui.boxes[1].title, QString("Korvane PLX 設定"));
        QCOMPARE(s.ui.boxes[1].text, QString("ファイル名称が見つからないため、設定できません。"));
    }

    void aRerunThroughAWrapperThatDidNotStartReportsItsTriple() {
        NoService s;
        // The wrapper failed to start here, so the re-run cannot reach the service.
        QVERIFY(s.failure().has_value());
        writeDay(s);
        LogWindow w(s.context);
        w.loadFirst();
        // Re-runs session 0, the send of K001 named 売上.
        w.rerun();
        QCOMPARE(s.ui.boxes.size(), std::size_t(1));
        QCOMPARE(s.ui.boxes[0].title, QString::fromUtf8(kTransferResultTitle));
        // The four CRLF-separated lines are the outcome, the code, the reason and the detail code.
        QStringList lines = s.ui.boxes[0].text.split("\r\n");
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("売上の送信が異常終了しました。"));
        QCOMPARE(lines[1], QString("コード：　1"));
        QVERIFY(lines[2].startsWith(QString("内容：　サービスに接続できません")));
        QCOMPARE(lines[3], QString("詳細コード：　99"));
        // The window is enabled again after the failed call.
        QVERIFY(w.isEnabled());
    }

    void theSettingsOfASessionOpenItsKindsEditor() {
        NoService s;
        writeDay(s);
        LogWindow w(s.context);
        w.loadFirst();
        selectRow(view(w, "lvwIchiran"), 1);
        QString seenType;
        int seenTab = -1;
        int seenRow = -1;
        // The editor opens first, on the selected session's kind K002. The settings handler is
        // registered only inside the editor's handler, so it is used for the dialog that follows
        // the rejected editor.
        test::whenModal("Korvane PLX 設定 - ファイル情報", [&](QWidget* editor) {
            seenType = editor->findChild<QLineEdit*>("txtFileType")->text();
            static_cast<QDialog*>(editor)->reject();
            test::whenModal("Korvane PLX 設定", [&](QWidget* settings) {
                seenTab = settings->findChild<QTabWidget*>("SSTab1")->currentIndex();
                auto* list = settings->findChild<QTreeWidget*>("lvwFile");
                seenRow = list->indexOfTopLevelItem(list->currentItem());
                static_cast<QDialog*>(settings)->reject();
            });
        });
        w.openKindSettings();
        QCOMPARE(seenType, QString("K002"));
        // Tab 1 holds the kinds, and row 1 is K002, the second kind added.
        QCOMPARE(seenTab, 1);
        QCOMPARE(seenRow, 1);
    }

    void theVersionBox() {
        NoService s;
        LogWindow w(s.context);
        action(w, "mnuVersion")->trigger();
        QCOMPARE(s.ui.boxes.size(), std::size_t(1));
        QCOMPARE(s.ui.boxes[0].title, QString("Korvane PLX バージョン情報"));
        // The lines are split by bare CRs here, unlike the CRLF of the transfer box.
        QCOMPARE(s.ui.boxes[0].text, QString("Pelorinクライアントアプリケーション\r\rバージョン: 1.2.1 (2005/11/02)"));
    }

    void aCallHoldsTheWindowAndTheWaitCursorUntilItEnds() {
        NoService s;
        LogWindow w(s.context);
        w.show();
        bool enabled = true;
        bool closed = true;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        // The work runs on another thread while this thread keeps serving events. The blocking
        // queued call runs the probe on the GUI thread in the middle of the call and waits for it
        // to finish.
        runOffThread(&w, [&] {
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    enabled = w.isEnabled();
                    cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
                    // A close during the call is refused, so close returns false.
                    closed = w.close();
                },
                Qt::BlockingQueuedConnection);
        });
        QVERIFY(!enabled);
        QCOMPARE(cursor, Qt::WaitCursor);
        QVERIFY(!closed);
        // Once the call returns, the window is enabled and visible again and no override cursor is
        // left.
        QVERIFY(w.isEnabled());
        QVERIFY(w.isVisible());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // A failure of the work comes back, and undoes the same.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runOffThread(&w, [] { throw std::runtime_error("x"); }));
        QVERIFY(w.isEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void theWrappersBoxesAreShownOnTheWindowsThread() {
        test::RecordingUi ui;
        GuiNotifier notifier(ui);
        // With no window, only the box's thread is checked.
        runOffThread(nullptr, [&] {
            notifier.show("Korvane/PLX プログラム実行", "\"x\"の呼び出しに失敗しました。", UserNotifier::Icon::Warning);
        });
        QCOMPARE(ui.boxes.size(), std::size_t(1));
        // The box is shown on the window thread, even though it was raised from the worker.
        QVERIFY(ui.boxes[0].onWindowThread);
        QCOMPARE(ui.boxes[0].text, QString("\"x\"の呼び出しに失敗しました。"));
    }
};

QTEST_MAIN(LogWindowTest)
#include "LogWindowTest.moc"
