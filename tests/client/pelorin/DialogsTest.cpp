// The send and receive dialog, the data-kind dialog and the settings
// dialog's checks, with the desktop's boxes and choosers recorded.
#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "client/pelorin/BusyScope.h"
#include "client/pelorin/FileInfoDialog.h"
#include "client/pelorin/GuiNotifier.h"
#include "client/pelorin/LogFilterCheck.h"
#include "client/pelorin/SendRecvDialog.h"
#include "client/pelorin/SettingsDialog.h"
#include "client/pelorin/SettingsSave.h"
#include "client/pelorin/TransferRun.h"
#include "tests/client/pelorin/PelorinTestSupport.h"

using namespace plx;
using namespace plx::pelorin;
using plx::test::NoService;

namespace {

// Data-kind record with service number 7 and a fixed protocol file name and access key; only the
// type and name vary.
FileRec kind(const std::string& type, const std::string& name) {
    FileRec rec;
    rec.FileType = type;
    rec.DataName = name;
    rec.ServiceNo = 7;
    rec.ProtocolFilename = "PF01";
    rec.AccessKey = "AK0001";
    return rec;
}

// Looks up a child by object name; findChild returns null when there is no such child, and the
// callers dereference the result directly.
QLineEdit* box(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); }
QPushButton* button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(QString::fromLatin1(name)); }

// First-column texts of the top-level rows, in display order.
QStringList rowsOf(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    return rows;
}

// Object name of the widget that holds focus, or an empty string when no widget has it.
QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void theSendAndReceiveDialogsListTheirDirectionOnly() {
        NoService s;
        // Only the exact strings "send" and "recv" place a kind in a dialog; K001 and K004 share a
        // name, so the send list shows that name twice.
        s.state.kinds.add(kind("K001", "売上"), {"/data/a.dat", "send"});
        s.state.kinds.add(kind("K002", "在庫"), {"/data/b.dat", "Send"}); // neither dialog
        s.state.kinds.add(kind("K003", "受注"), {"/data/c.dat", "recv"});
        s.state.kinds.add(kind("K004", "売上"), {"/data/d.dat", "send"});
        s.state.kinds.add(kind("K005", "無し"), {"", ""});
        SendRecvDialog send(s.context, true);
        QCOMPARE(send.windowTitle(), QString("Korvane PLX 送信"));
        auto* list = send.findChild<QTreeWidget*>("lvwType");
        QCOMPARE(list->headerItem()->text(0), QString("ファイル名称"));
        QCOMPARE(rowsOf(list), (QStringList{"売上", "売上"}));
        QCOMPARE(list->indexOfTopLevelItem(list->currentItem()), 0); // row 0 chosen at load
        QVERIFY(button(send, "cmdDo")->isEnabled());
        QCOMPARE(button(send, "cmdDo")->text(), QString("実行"));
        QCOMPARE(button(send, "cmdCancel")->text(), QString("ｷｬﾝｾﾙ"));
        QCOMPARE(send.findChild<QAction*>("popDo")->text(), QString("送受信を実行"));

        SendRecvDialog receive(s.context, false);
        QCOMPARE(receive.windowTitle(), QString("Korvane PLX 受信"));
        QCOMPARE(rowsOf(receive.findChild<QTreeWidget*>("lvwType")), (QStringList{"受注"}));

        // With the table emptied, the run button and the menu action start disabled, and
        // runSelected shows no box.
        s.state.kinds.clear();
        SendRecvDialog none(s.context, true);
        QVERIFY(!button(none, "cmdDo")->isEnabled());
        QVERIFY(!none.findChild<QAction*>("popDo")->isEnabled());
        none.runSelected();
        QVERIFY(s.ui.boxes.empty());
    }

    void enterInTheListRunsTheTransferAndTheDialogCloses() {
        NoService s;
        s.state.kinds.add(kind("K001", "売上"), {"/data/a.dat", "send"});
        SendRecvDialog dialog(s.context, true);
        dialog.show();
        QVERIFY(test::becameActive(&dialog));
        // Return on the list runs the chosen kind's transfer; here the transfer fails, the result
        // box reports code 1, and the dialog is accepted and hidden.
        QTest::keyClick(dialog.findChild<QTreeWidget*>("lvwType"), Qt::Key_Return);
        QCOMPARE(s.ui.boxes.size(), std::size_t(1));
        QCOMPARE(s.ui.boxes[0].title, QString::fromUtf8(kTransferResultTitle));
        QVERIFY(s.ui.boxes[0].text.startsWith(QString("売上の送信が異常終了しました。\r\nコード：　1\r\n")));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());

        // Escape rejects the dialog without running anything, so the box count stays at one.
        SendRecvDialog again(s.context, true);
        again.show();
        QVERIFY(test::becameActive(&again));
        QTest::keyClick(&again, Qt::Key_Escape);
        QCOMPARE(again.result(), int(QDialog::Rejected));
        QCOMPARE(s.ui.boxes.size(), std::size_t(1));
    }

    void theDataKindDialogChecksItsFieldsInOrder() {
        NoService s;
        DataKindTable working;
        working.add(kind("K001", "売上"), {"/data/a.dat", "send"});
        // Index 1 is one past the only row, and the dialog adds a new kind rather than editing
        // one.
        FileInfoDialog dialog(s.context, working, 1);
        dialog.show();
        QVERIFY(test::becameActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Korvane PLX 設定 - ファイル情報"));
        // Each confirm must show exactly one input-check box and move focus to the named field;
        // clearing the boxes first keeps earlier boxes out of the count.
        auto expect = [&](const char* focus, const QString& text) {
            s.ui.boxes.clear();
            dialog.confirm();
            QCOMPARE(s.ui.boxes.size(), std::size_t(1));
            QCOMPARE(s.ui.boxes[0].title, QString::fromUtf8(kInputCheckTitle));
            QCOMPARE(s.ui.boxes[0].text, text);
            QCOMPARE(focusName(), QString(focus));
        };
        expect("txtFileType", "データ種別を入力してください");
        box(dialog, "txtFileType")->setText("k001"); // ini sections ignore case
        expect("txtFileType", "データ種別：\"k001\" が既に存在いています");
        box(dialog, "txtFileType")->setText("K002");
        expect("txtDataName", "データ名称を入力してください");
        box(dialog, "txtDataName")->setText("売上");
        expect("txtDataName", "データ名称：\"売上\" が既に存在いています");
        box(dialog, "txtDataName")->setText("受注");
        expect("txtServiceNo", "業務番号を入力してください");
        // Each form is refused: a decimal point, an exponent, a hex prefix, a thousands separator,
        // a leading space, a value past 32 bits and a bare sign.
        for (const char* loose : {"12.0", "1e3", "&H10", "1,000", " 12", "99999999999", "-"}) {
            box(dialog, "txtServiceNo")->setText(loose);
            expect("txtServiceNo", "業務番号に整数を入力してください");
        }
        box(dialog, "txtServiceNo")->setText("-5"); // the service judges the range
        expect("txtProtocolFilename", "プロトコル上ファイル名を入力してください");
        box(dialog, "txtProtocolFilename")->setText("PF02");
        expect("txtAccessKey", "ファイルアクセスキーを入力してください");
        box(dialog, "txtAccessKey")->setText("AK0002");
        expect("txtRecordLength", "レコード長を入力してください");
        box(dialog, "txtRecordLength")->setText("4.5");
        expect("txtRecordLength", "レコード長に整数を入力してください");
        // A leading plus is accepted, and the value is stored as 128.
        box(dialog, "txtRecordLength")->setText("+128");
        expect("txtClFileName", "ファイル名を入力してください");
        box(dialog, "txtClFileName")->setText("/data/" + QString(65, 'n')); // a name the service refuses
        expect("txtClFileName", "ファイル名が64桁を超えました");
        box(dialog, "txtClFileName")->setText("/data/b.dat");
        // The first compress option stores CompressID 1.
        dialog.findChild<QRadioButton*>("optCompressID1")->setChecked(true);
        s.ui.boxes.clear();
        // With every field valid, confirm shows no box, accepts the dialog and appends the kind to
        // the working table.
        dialog.confirm();
        QVERIFY(s.ui.boxes.empty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(working.size(), std::size_t(2));
        const DataKind& added = working[1];
        QCOMPARE(added.file.FileType, std::string("K002"));
        QCOMPARE(added.file.ServiceNo, -5);
        QCOMPARE(added.file.RecordLength, 128);
        QCOMPARE(added.file.CompressID, 1);
        // No direction button was touched in this dialog, and the added kind comes back as "recv".
        QCOMPARE(added.app, (AppIniPair{"/data/b.dat", "recv"}));
    }

    void editingAKindIsNoDuplicateOfItself() {
        NoService s;
        DataKindTable working;
        FileRec first = kind("K001", "売上");
        first.RecordLength = -1;
        first.CompressID = 1;
        first.UserData = "after.sh";
        working.add(first, {"/data/a.dat", "send"});
        working.add(kind("K002", "受注"), {"/data/b.dat", "recv"});
        // Index 0 edits the first kind, and its stored fields are loaded into the boxes and
        // buttons.
        FileInfoDialog dialog(s.context, working, 0);
        QCOMPARE(box(dialog, "txtRecordLength")->text(), QString("-1"));
        QVERIFY(dialog.findChild<QRadioButton*>("optCompressID1")->isChecked());
        // optSendRecv1 is the button checked for a "send" kind.
        QVERIFY(dialog.findChild<QRadioButton*>("optSendRecv1")->isChecked());
        // The file type K001 stays the same, yet confirm shows no box, so the duplicate checks
        // skip the kind being edited.
        box(dialog, "txtDataName")->setText("売上改");
        dialog.confirm();
        QVERIFY(s.ui.boxes.empty());
        QCOMPARE(working.size(), std::size_t(2));
        QCOMPARE(working[0].file.DataName, std::string("売上改"));
        // UserData and the direction carry over unchanged from the stored kind.
        QCOMPARE(working[0].file.UserData, std::string("after.sh"));
        QCOMPARE(working[0].app.direction, std::string("send"));
    }

    void theDataKindDialogsChoosersFillTheirFields() {
        NoService s;
        DataKindTable working;
        FileInfoDialog dialog(s.context, working, 0);
        // The recorded UI hands out these answers in order: the first chooser gets a path, and the
        // second gets an empty string, which counts as cancelled.
        s.ui.fileAnswers = {"/data/x.dat", ""};
        button(dialog, "cmdSansyou1")->click();
        box(dialog, "txtUserData")->setText("keep.sh");
        button(dialog, "cmdSansyou2")->click(); // cancelled
        QCOMPARE(box(dialog, "txtClFileName")->text(), QString("/data/x.dat"));
        QCOMPARE(box(dialog, "txtUserData")->text(), QString("keep.sh"));
        // Each chooser was opened with its own filter: data files for the first and programs for
        // the second.
        QCOMPARE(s.ui.fileFilters,
                 (std::vector<QString>{QString::fromUtf8(kDataFileFilter), QString::fromUtf8(kProgramFilter)}));
    }

    void anOverlongStoredValueIsShownWholeAndRefusedUntilShortened() {
        NoService s;
        // A stored ID of 20 characters, four over the 16 allowed.
        s.state.terminal.TerminalID = "10011001100110011001";
        SettingsDialog dialog(s.context, nullptr, std::nullopt);
        s.ui.boxes.clear();
        auto* id = box(dialog, "txtTerminalID");
        QCOMPARE(id->text(), QString("10011001100110011001"));
        // The dialog loads the value whole and marks it with a tooltip instead of cutting it
        // short.
        QCOMPARE(id->toolTip(), QString("端末IDが16桁を超えました"));
        QVERIFY(!dialog.apply());
        QCOMPARE(s.ui.takeTexts(), QStringList{"端末IDが16桁を超えました"});
        // Moves the cursor to the end without selecting, so the typed key is appended.
        id->end(false);
        QTest::keyClicks(id, "1"); // typing adds nothing to a text over the limit
        QCOMPARE(id->text().size(), 20);
        // Four backspaces bring the text to 16 characters, which clears the tooltip; apply still
        // fails on later fields, but no longer with the length message.
        for (int i = 0; i < 4; ++i) QTest::keyClick(id, Qt::Key_Backspace);
        QCOMPARE(id->text(), QString("1001100110011001"));
        QVERIFY(id->toolTip().isEmpty());
        QVERIFY(!dialog.apply());
        QVERIFY(!s.ui.takeTexts().contains("端末IDが16桁を超えました"));

        // The data-kind editor behaves the same for a 65-character UserData: it is shown whole,
        // refused on confirm, and the stored kind keeps its 65 characters.
        DataKindTable working;
        FileRec overlong = kind("K001", "売上");
        overlong.UserData = std::string(65, 'p');
        working.add(overlong, {"/data/a.dat", "send"});
        FileInfoDialog editor(s.context, working, 0);
        QCOMPARE(box(editor, "txtUserData")->text().size(), 65);
        editor.confirm();
        QCOMPARE(s.ui.takeTexts(), QStringList{"アプリケーション利用領域が64桁を超えました"});
        QCOMPARE(working[0].file.UserData.size(), std::size_t(65));
    }

    void theSettingsAreCheckedInOrder() {
        NoService s;
        SettingsDialog dialog(s.context, nullptr, std::nullopt);
        dialog.show();
        QVERIFY(test::becameActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Korvane PLX 設定"));
        auto* tabs = dialog.findChild<QTabWidget*>("SSTab1");
        QCOMPARE((QStringList{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)}),
                 (QStringList{"端末", "ファイル", "オプション"}));
        // Each failed apply must show one box, switch to the tab that holds the field, and focus
        // that field.
        auto expect = [&](int tab, const char* focus, const QString& text) {
            s.ui.boxes.clear();
            QVERIFY(!dialog.apply());
            QCOMPARE(s.ui.boxes.size(), std::size_t(1));
            QCOMPARE(s.ui.boxes[0].title, QString::fromUtf8(kInputCheckTitle));
            QCOMPARE(s.ui.boxes[0].text, text);
            QCOMPARE(tabs->currentIndex(), tab);
            QCOMPARE(focusName(), QString(focus));
        };
        expect(0, "txtTerminalID", "端末IDを入力してください");
        box(dialog, "txtTerminalID")->setText("10a1");
        expect(0, "txtTerminalID", "端末IDに数字を入力してください");
        box(dialog, "txtTerminalID")->setText("1001");
        expect(0, "txtCenterID", "センターIDを入力してください");
        box(dialog, "txtCenterID")->setText("９００１"); // full-width digits are not digits
        expect(0, "txtCenterID", "センターIDに数字を入力してください");
        box(dialog, "txtCenterID")->setText("9001");
        // Each of these URLs is refused: a non-numeric port, a scheme other than http or https, an
        // empty host, port 0, and hosts containing spaces.
        for (const char* bad :
             {"http://127.0.0.1:abc/", "ftp://center/", "https://:443/", "http://c:0/", "http:// /", "http://a b/"}) {
            box(dialog, "txtCenterURL")->setText(bad);
            expect(0, "txtCenterURL",
                   "センターURLは http://ホスト名[:ポート番号]/ または https://… の形で入力してください");
        }
        // An IPv6 literal with a port and a path after the slash is accepted.
        box(dialog, "txtCenterURL")->setText("https://[::1]:8443/plx");
        box(dialog, "txtPassword")->clear();
        expect(0, "txtPassword", "端末パスワードを入力してください");
        box(dialog, "txtPassword")->setText("pw");
        // A proxy without a port, or with an empty port, is refused; once a port is given, the
        // user and then the password are required, and both are reported on the proxy field.
        box(dialog, "txtProxyServer")->setText("proxy.example");
        expect(0, "txtProxyServer", "プロクシーアドレスのポートを入力してください");
        box(dialog, "txtProxyServer")->setText("proxy.example:");
        expect(0, "txtProxyServer", "プロクシーアドレスのポートを入力してください");
        box(dialog, "txtProxyServer")->setText("proxy.example:8080");
        expect(0, "txtProxyServer", "プロクシーユーザーを入力してください");
        box(dialog, "txtProxyUser")->setText("user");
        expect(0, "txtProxyServer", "プロクシーパスワードを入力してください");
        box(dialog, "txtProxyServer")->setText(""); // no proxy: its three checks are skipped
        // The log fields are on the third tab, index 2.
        expect(2, "txtAPILogLocation", "APIログ格納先フォルダを入力してください");
        box(dialog, "txtAPILogLocation")->setText("/var/log/plx");
        expect(2, "txtAPILogDays", "APIログ保存日数を入力してください");
        // Zero and negative values are refused along with the non-integer forms.
        for (const char* bad : {"0", "-1", "1e3", "99999999999", " 7"}) {
            box(dialog, "txtAPILogDays")->setText(bad);
            expect(2, "txtAPILogDays", "APIログ保存日数に整数を入力してください");
        }
        // Leading zeros are accepted.
        box(dialog, "txtAPILogDays")->setText("007");
        expect(2, "txtSessionLogLocation", "通信ログ格納先フォルダを入力してください");
        box(dialog, "txtSessionLogLocation")->setText("/var/log/plx");
        expect(2, "txtSessionLogDays", "通信ログ保存日数を入力してください");
        // Zero is refused for session days too, while 2147483647, the largest 32-bit int, is
        // accepted.
        box(dialog, "txtSessionLogDays")->setText("0");
        expect(2, "txtSessionLogDays", "通信ログ保存日数に整数を入力してください");
        box(dialog, "txtSessionLogDays")->setText("2147483647");

        // Valid, but the service's settings could not be read: nothing is saved.
        s.ui.boxes.clear();
        QVERIFY(!dialog.apply());
        QVERIFY(s.ui.boxes.empty());
        // OK stays disabled, the stored log settings stay empty, and the dialog remains open.
        QVERIFY(!button(dialog, "cmdOK")->isEnabled());
        QCOMPARE(s.state.logSettings.apiLogDays, std::string());
        QVERIFY(dialog.isVisible());
    }

    void returnOnTheKindListNeitherSavesNorCloses() {
        // A real service on a bus, with terminal settings in its config, so the dialog can read
        // them and OK starts enabled.
        test::ServiceOnBus service("", "[terminfo]\nterminalid=1001\ncenterid=9001\npassword=pw\n");
        test::writeFile(service.home() / "plfile.ini", "[K001]\ndataname=売上\nserviceno=7\nprotocolfilename=PF01\n"
                                                       "accesskey=AK0001\nrecordlength=-1\ncompressid=0\n");
        // The terminal file's contents are kept to show later that nothing was written.
        std::string terminal = test::readFile(service.home() / "plterm.ini");
        test::RecordingUi ui;
        test::QuietNotifier quiet;
        AppState state;
        state.wrapper = std::make_unique<ServiceWrapper>(quiet);
        state.logSettings = {service.home().string(), "30", service.home().string(), "30"}; // all a save needs
        PelorinContext context{state, ui, test::fixedNow};
        SettingsDialog dialog(context, nullptr, std::nullopt);
        QVERIFY(button(dialog, "cmdOK")->isEnabled());
        // A pending change, so that any save would show up in plterm.ini.
        box(dialog, "txtCenterHost")->setText("c2");
        dialog.show();
        QVERIFY(test::becameActive(&dialog));
        dialog.findChild<QTabWidget*>("SSTab1")->setCurrentIndex(1);
        auto* list = dialog.findChild<QTreeWidget*>("lvwFile");
        list->setFocus();
        // Return on the list does not act as the dialog's default button: the dialog stays open,
        // no box appears, and the terminal file is unchanged.
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QVERIFY(ui.boxes.empty());
        QCOMPARE(test::readFile(service.home() / "plterm.ini"), terminal);
    }

    void theFolderDialogHandsBackTheChosenFolder() {
        // folderChoice drops a trailing slash but leaves the root as "/".
        QCOMPARE(folderChoice("/"), QString("/"));
        QCOMPARE(folderChoice("/var/log/"), QString("/var/log"));
        QCOMPARE(folderChoice("/var/log"), QString("/var/log"));
        NoService s;
        s.state.logSettings.apiLogLocation = "/old/api";
        SettingsDialog dialog(s.context, nullptr, std::nullopt);
        // The first chooser returns the root, and the second cancels, which leaves its field
        // empty.
        s.ui.folderAnswers = {"/", ""};
        button(dialog, "cmdSansyou1")->click();
        button(dialog, "cmdSansyou2")->click(); // cancelled
        QCOMPARE(box(dialog, "txtAPILogLocation")->text(), QString("/"));
        QCOMPARE(box(dialog, "txtSessionLogLocation")->text(), QString());
        // Each chooser starts from its field's current value: the stored API folder, and the empty
        // session folder.
        QCOMPARE(s.ui.folderStarts, (std::vector<QString>{"/old/api", ""}));
    }

    void kindsAreAddedEditedAndDeletedInTheWorkingListOnly() {
        NoService s;
        s.state.kinds.add(kind("K001", "売上"), {"/data/a.dat", "send"});
        s.state.kinds.add(kind("K002", "受注"), {"/data/b.dat", "recv"});
        SettingsDialog dialog(s.context, nullptr, std::nullopt);
        auto* list = dialog.findChild<QTreeWidget*>("lvwFile");
        QCOMPARE(list->headerItem()->text(0), QString("データ種別"));
        QCOMPARE(list->headerItem()->text(1), QString("データ名称"));
        // whenModal fills in the editor when it opens under this title and then confirms it, so
        // the Add click below returns with a new row.
        test::whenModal("Korvane PLX 設定 - ファイル情報", [](QWidget* editor) {
            const std::pair<const char*, const char*> fields[] = {
                {"txtFileType", "K003"},         {"txtDataName", "在庫"},    {"txtServiceNo", "9"},
                {"txtProtocolFilename", "PF03"}, {"txtAccessKey", "AK0003"}, {"txtRecordLength", "0"},
                {"txtClFileName", "/data/c.dat"}};
            for (auto [name, value] : fields) editor->findChild<QLineEdit*>(name)->setText(QString::fromUtf8(value));
            static_cast<FileInfoDialog*>(editor)->confirm();
        });
        button(dialog, "cmdAdd")->click();
        // The added kind is appended and becomes the current row.
        QCOMPARE(rowsOf(list), (QStringList{"K001", "K002", "K003"}));
        QCOMPARE(list->indexOfTopLevelItem(list->currentItem()), 2);
        QCOMPARE(dialog.working().size(), std::size_t(3));
        QCOMPARE(s.state.kinds.size(), std::size_t(2)); // nothing saved yet

        // After row 0 is deleted, a current row still exists, which is why each of the next two
        // Delete clicks removes another row.
        list->setCurrentItem(list->topLevelItem(0));
        button(dialog, "cmdDelete")->click();
        QCOMPARE(rowsOf(list), (QStringList{"K002", "K003"}));
        QCOMPARE(dialog.working()[0].file.FileType, std::string("K002"));
        QCOMPARE(dialog.working()[1].app.clientFileName, std::string("/data/c.dat"));
        button(dialog, "cmdDelete")->click();
        button(dialog, "cmdDelete")->click();
        QVERIFY(dialog.working().empty());
        // An empty list disables the edit and delete buttons and the edit action.
        QVERIFY(!button(dialog, "cmdEdit")->isEnabled());
        QVERIFY(!button(dialog, "cmdDelete")->isEnabled());
        QVERIFY(!dialog.findChild<QAction*>("popEdit")->isEnabled());
    }

    void aBoxShowsMarkupAsTyped() {
        DesktopUi ui;
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        // Records the box's text format and text at the moment it opens.
        test::whenModal("Korvane PLX 送受信結果", [&](QWidget* box) {
            format = static_cast<QMessageBox*>(box)->textFormat();
            shown = static_cast<QMessageBox*>(box)->text();
        });
        ui.message(nullptr, "Korvane PLX 送受信結果", "<b>売上</b><img src=x>の送信が正常終了しました。",
                   UiServices::Icon::Information);
        // PlainText keeps the tags from being rendered, so the text is shown exactly as it was
        // passed.
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, QString("<b>売上</b><img src=x>の送信が正常終了しました。"));
    }

    // Last: it quits the application's event loop.
    void quittingWhileACallRunsStillServesTheCallsBox() {
        test::RecordingUi ui;
        GuiNotifier notifier(ui);
        std::atomic<bool> quitting{false};
        bool returned = false;
        // The outer single-shot runs once exec has started; the inner one quits the loop 50 ms
        // later and then releases the worker.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(50, [&] {
                QCoreApplication::exit(0);
                quitting = true;
            });
            // runOffThread must return even though the loop was told to quit while its worker was
            // still waiting.
            runOffThread(nullptr, [&] {
                while (!quitting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The box is requested from the worker thread after the quit.
                notifier.show("Korvane/PLX プログラム実行", "after.sh", UserNotifier::Icon::Warning);
            });
            returned = true;
        });
        QCoreApplication::exec();
        QVERIFY(returned);
        QCOMPARE(ui.boxes.size(), std::size_t(1));
        // The box was recorded on the window thread, even though it was requested off that thread
        // after the loop was told to quit.
        QVERIFY(ui.boxes[0].onWindowThread);
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
