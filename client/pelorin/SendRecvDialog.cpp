/*
 * Builds a dialog that lists the data kinds of one direction and runs a transfer for the chosen
 * one. fillList copies matching kinds from context_.state.kinds into rows, and each row keeps its
 * index in that table. The button, the popup action and Return on the list all lead to
 * runSelected. runSelected reads the index back, checks it against the current table, runs the
 * transfer and closes. While reading failed and no kinds are held, a label stands in for the list
 * until kindsReloaded removes it and fills the list.
 */
#include "client/pelorin/SendRecvDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/pelorin/TransferRun.h"
#include "client/pelorin/WidgetText.h"

namespace plx::pelorin {

namespace {

// The row's data kind: its index in the data-kind table, so that two kinds
// of one name each send themselves.
constexpr int kKindIndexRole = Qt::UserRole;

} // namespace

SendRecvDialog::SendRecvDialog(PelorinContext& context, bool send, QWidget* parent)
    : QDialog(parent), context_(context), send_(send) {
    setWindowTitle(u8(send ? "Korvane PLX 送信" : "Korvane PLX 受信"));
    lvwType_ = new QTreeWidget;
    lvwType_->setObjectName(QStringLiteral("lvwType"));
    lvwType_->setColumnCount(1);
    lvwType_->setHeaderLabels({u8("ファイル名称")});
    lvwType_->setRootIsDecorated(false);
    lvwType_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwType_->setAllColumnsShowFocus(true);
    lvwType_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter lets Return or Enter on the list run the selected kind (see eventFilter).
    lvwType_->installEventFilter(this);

    cmdDo_ = namedButton("cmdDo", "実行");
    QPushButton* cmdCancel = namedButton("cmdCancel", "ｷｬﾝｾﾙ");
    connect(cmdDo_, &QPushButton::clicked, this, [this] { runSelected(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* popMenu = new QMenu(this);
    popMenu->setObjectName(QStringLiteral("popMenu"));
    // Same path as cmdDo, so both buttons and the menu share the checks in runSelected.
    popDo_ = popMenu->addAction(u8("送受信を実行"), this, [this] { runSelected(); });
    popDo_->setObjectName(QStringLiteral("popDo"));
    // The position arrives in viewport coordinates, so it is mapped from the viewport, not from
    // the tree widget.
    connect(lvwType_, &QWidget::customContextMenuRequested, this,
            [this, popMenu](const QPoint& at) { popMenu->popup(lvwType_->viewport()->mapToGlobal(at)); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdDo_);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    // Kinds kept from an earlier read still show as a list even when the last read failed; only an
    // empty table gets the label.
    if (context_.state.unread && context_.state.kinds.empty()) {
        // An empty list would say there is nothing to send.
        unread_ = new QLabel(displayLines(u8(startupFailureText(*context_.state.unread))));
        unread_->setObjectName(QStringLiteral("lblUnread"));
        unread_->setTextFormat(Qt::PlainText);
        unread_->setWordWrap(true);
        unread_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label takes the spare height. The hidden list is still added to the layout, so
        // kindsReloaded only has to show it.
        layout->addWidget(unread_, 1);
        lvwType_->hide();
    }
    layout->addWidget(lvwType_);
    layout->addLayout(buttons);
    resize(420, 320);
    // Runs even behind the label: with no kinds it adds no rows and leaves cmdDo and popDo
    // disabled.
    fillList();
}

void SendRecvDialog::fillList() {
    const std::string_view direction = send_ ? kDirectionSend : kDirectionRecv;
    const DataKindTable& kinds = context_.state.kinds;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].app.direction != direction) continue;
        auto* row = new QTreeWidgetItem(lvwType_, {QString::fromStdString(kinds[i].file.DataName)});
        // For example, with kinds 0 recv, 1 send and 2 send, a send dialog holds rows carrying 1
        // and 2.
        row->setData(0, kKindIndexRole, QVariant::fromValue<qulonglong>(i));
    }
    bool any = lvwType_->topLevelItemCount() > 0;
    // The first row is made current at once, so Return or cmdDo work without a click.
    if (any) lvwType_->setCurrentItem(lvwType_->topLevelItem(0));
    cmdDo_->setEnabled(any);
    popDo_->setEnabled(any);
    lvwType_->setFocus();
}

void SendRecvDialog::kindsReloaded() {
    // Without the label, the list already shows the kinds it was built with and is left as it is.
    if (!unread_) return;
    delete unread_;
    unread_ = nullptr;
    lvwType_->show();
    fillList();
    // showEvent sized the column while the list was hidden, so the width is set again now that it
    // is visible.
    lvwType_->setColumnWidth(0, lvwType_->viewport()->width() * 9 / 10);
}

void SendRecvDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // 9/10 of the list's width as it is shown.
    lvwType_->setColumnWidth(0, lvwType_->viewport()->width() * 9 / 10);
}

bool SendRecvDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvwType_ && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            runSelected();
            // The key is consumed, so the dialog's default button does not also act on it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SendRecvDialog::runSelected() {
    QTreeWidgetItem* row = lvwType_->currentItem();
    // Needs a selected row and a wrapper; otherwise nothing runs and the dialog stays open.
    if (!row || !row->isSelected() || !context_.state.wrapper) return;
    auto index = static_cast<std::size_t>(row->data(0, kKindIndexRole).toULongLong());
    const DataKindTable& kinds = context_.state.kinds;
    // The table may have been replaced since the rows were filled; a stale index past its end is
    // ignored.
    if (index >= kinds.size()) return;
    DataKind kind = kinds[index];
    // The kind is passed as the local copy taken above.
    runTransfer(this, *context_.state.wrapper, context_.ui, TransferOrder{kind, send_, 0});
    // Closes whatever the transfer's outcome.
    accept();
}

} // namespace plx::pelorin
