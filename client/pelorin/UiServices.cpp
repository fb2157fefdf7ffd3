/*
 * Shows message and yes/no boxes with the text as plain lines, and opens folder and file choosers.
 * The boxes are widened so their titles are not cut, and the chosen folder comes back without
 * trailing slashes.
 */
#include "client/pelorin/UiServices.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace plx::pelorin {

namespace {

QMessageBox::Icon boxIcon(UiServices::Icon icon) {
    switch (icon) {
    case UiServices::Icon::Warning:
    // Warning and Exclamation both show the warning icon; any other value shows the information
    // icon.
    case UiServices::Icon::Exclamation: return QMessageBox::Warning;
    case UiServices::Icon::Information: break;
    }
    return QMessageBox::Information;
}

// A window manager cuts a title wider than its window: a box is made wide
// enough for its title, its frame's buttons and icon beside it.
void keepTitleWhole(QMessageBox& box) {
    QFont bold = box.font();
    bold.setBold(true);
    // An allowance in pixels for the frame's buttons and icon. A 300-pixel title asks for a
    // 440-pixel-wide box.
    const int frameParts = 140;
    int needed = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + frameParts;
    // The spacer goes in a new last row spanning every column, so it sets a minimum width without
    // moving the contents. Nothing is added when the layout is not a grid.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

QString displayLines(const QString& text) {
    QString lines = text;
    // CRLF is replaced first; doing the lone CR first would turn each CRLF into two line breaks.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

QString folderChoice(const QString& path) {
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

void DesktopUi::message(QWidget* parent, const QString& title, const QString& text, Icon icon) {
    QMessageBox box(boxIcon(icon), title, displayLines(text), QMessageBox::Ok, parent);
    // Names and command lines are shown as typed, never as markup.
    box.setTextFormat(Qt::PlainText);
    keepTitleWhole(box);
    box.exec();
}

bool DesktopUi::ask(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, displayLines(text), QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // No is the default so that Enter alone does not confirm.
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
    keepTitleWhole(box);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DesktopUi::chooseFolder(QWidget* parent, const QString& start) {
    QFileDialog dialog(parent, QString::fromUtf8(kFolderDialogTitle), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog is used, so the button texts set below take effect.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("ｷｬﾝｾﾙ"));
    // A cancel, or an accept with nothing selected, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return folderChoice(dialog.selectedFiles().constFirst());
}

std::optional<QString> DesktopUi::chooseFile(QWidget* parent, const QString& filters) {
    // The chooser returns an empty string when cancelled.
    QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

} // namespace plx::pelorin
