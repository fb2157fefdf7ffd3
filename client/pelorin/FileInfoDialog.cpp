/*
 * Edits one DataKind entry of a working DataKindTable, or appends a new one when the given index
 * is past its end. The constructor builds the text fields, their length limits, two option pairs
 * and two file choosers, then fills them from the entry if it exists. OK runs confirm, which
 * checks lengths, then validateFileInfo, and only after both pass writes every field back into the
 * table and accepts. Cancel rejects and leaves the table untouched. The table is held by
 * reference, so an accepted dialog has already changed it.
 */
#include "client/pelorin/FileInfoDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "api/FileDefinitionRules.h"
#include "client/pelorin/FileInfoRules.h"
#include "client/pelorin/LimitedField.h"
#include "client/pelorin/LogFilterCheck.h"
#include "client/pelorin/WidgetText.h"
#include "platform/Numbers.h"

namespace plx::pelorin {

namespace {

QRadioButton* option(const char* name, const char* caption) {
    auto* button = new QRadioButton(u8(caption));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Each pair gets its own group box because radio buttons are exclusive among siblings of one
// parent. Laid out here, they become the box's children, so choosing a compression option never
// clears the send or receive choice.
QGroupBox* optionPair(const char* caption, QRadioButton* first, QRadioButton* second) {
    auto* group = new QGroupBox(u8(caption));
    auto* row = new QHBoxLayout(group);
    row->addWidget(first);
    row->addWidget(second);
    row->addStretch();
    return group;
}

} // namespace

FileInfoDialog::FileInfoDialog(PelorinContext& context, DataKindTable& working, std::size_t index, QWidget* parent)
    : QDialog(parent), context_(context), working_(working), index_(index) {
    setWindowTitle(u8("Korvane PLX 設定 - ファイル情報"));
    txtFileType_ = namedField("txtFileType");
    txtDataName_ = namedField("txtDataName");
    txtServiceNo_ = namedField("txtServiceNo");
    txtProtocolFilename_ = namedField("txtProtocolFilename");
    txtAccessKey_ = namedField("txtAccessKey");
    txtRecordLength_ = namedField("txtRecordLength");
    txtClFileName_ = namedField("txtClFileName");
    txtUserData_ = namedField("txtUserData");
    // The lengths the service stores.
    limitLength(txtFileType_, kFileTypeLimit, kFileTypeRule.tooLongText);
    limitLength(txtDataName_, kDataNameLimit, kDataNameTooLongText);
    limitLength(txtProtocolFilename_, kProtocolFilenameLimit, kProtocolFilenameTooLongText);
    limitLength(txtAccessKey_, kAccessKeyLimit, kAccessKeyTooLongText);
    limitLength(txtUserData_, kUserDataLimit, kUserDataTooLongText);
    optCompressID0_ = option("optCompressID0", "なし");
    optCompressID1_ = option("optCompressID1", "あり");
    optSendRecv0_ = option("optSendRecv0", "受信");
    optSendRecv1_ = option("optSendRecv1", "送信");
    // These defaults stand for a new entry; the fill below overrides them when index_ names an
    // existing one.
    optCompressID0_->setChecked(true);
    optSendRecv0_->setChecked(true);

    // Puts a field and its browse button in one row. The click passes this field and its filter
    // list to choose, so each button writes only into its own field.
    auto withChooser = [this](QLineEdit* box, const char* name, const char* filters) {
        QPushButton* button = chooserButton(name);
        connect(button, &QPushButton::clicked, this, [this, box, filters] { choose(box, filters); });
        auto* row = new QHBoxLayout;
        row->addWidget(box);
        row->addWidget(button);
        return row;
    };

    auto* form = new QFormLayout;
    form->addRow(u8("データ種別"), txtFileType_);
    form->addRow(u8("データ名称"), txtDataName_);
    form->addRow(u8("業務番号"), txtServiceNo_);
    form->addRow(u8("プロトコル上ファイル名"), txtProtocolFilename_);
    form->addRow(u8("ファイルアクセスキー"), txtAccessKey_);
    form->addRow(u8("レコード長"), txtRecordLength_);
    form->addRow(optionPair("圧縮区分", optCompressID0_, optCompressID1_));
    form->addRow(u8("ファイル名"), withChooser(txtClFileName_, "cmdSansyou1", kDataFileFilter));
    form->addRow(u8("起動プログラム"), withChooser(txtUserData_, "cmdSansyou2", kProgramFilter));
    form->addRow(optionPair("送受信区分", optSendRecv0_, optSendRecv1_));

    QPushButton* cmdOK = namedButton("cmdOK", "OK");
    QPushButton* cmdCancel = namedButton("cmdCancel", "ｷｬﾝｾﾙ");
    connect(cmdOK, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(480, sizeHint().height());

    // An index at or past the end means a new entry, and the fields stay empty with the default
    // options checked. For an existing entry, any nonzero CompressID, say 2, checks the second
    // option, which confirm saves back as 1. Only a direction equal to kDirectionRecv checks
    // receive; any other string checks send and is saved back as kDirectionSend.
    if (index_ < working_.size()) {
        const DataKind& entry = working_[index_];
        txtFileType_->setText(u8(entry.file.FileType));
        txtDataName_->setText(u8(entry.file.DataName));
        txtServiceNo_->setText(QString::number(entry.file.ServiceNo));
        txtProtocolFilename_->setText(u8(entry.file.ProtocolFilename));
        txtAccessKey_->setText(u8(entry.file.AccessKey));
        txtRecordLength_->setText(QString::number(entry.file.RecordLength));
        (entry.file.CompressID != 0 ? optCompressID1_ : optCompressID0_)->setChecked(true);
        txtClFileName_->setText(u8(entry.app.clientFileName));
        txtUserData_->setText(u8(entry.file.UserData));
        (entry.app.direction == kDirectionRecv ? optSendRecv0_ : optSendRecv1_)->setChecked(true);
    }
}

void FileInfoDialog::choose(QLineEdit* target, const char* filters) {
    // The field is changed only when the chooser returns a path; a cancelled chooser leaves it as
    // it was.
    if (auto chosen = context_.ui.chooseFile(this, u8(filters))) target->setText(*chosen);
}

void FileInfoDialog::confirm() {
    // A value longer than the service stores is not cut: the user shortens it.
    for (QLineEdit* box : {txtFileType_, txtDataName_, txtProtocolFilename_, txtAccessKey_, txtUserData_}) {
        // Only the first box over its limit, in this list's order, is reported and focused.
        if (auto over = overLimit(box)) {
            context_.ui.message(this, u8(kInputCheckTitle), *over, UiServices::Icon::Information);
            box->setFocus();
            return;
        }
    }
    // UserData is not part of this input, so validateFileInfo never sees it; only the length check
    // above applies to it.
    FileInfoInput input{typed(txtFileType_),         typed(txtDataName_),  typed(txtServiceNo_),
                        typed(txtProtocolFilename_), typed(txtAccessKey_), typed(txtRecordLength_),
                        typed(txtClFileName_)};
    if (auto fault = validateFileInfo(input, working_, index_)) {
        context_.ui.message(this, u8(kInputCheckTitle), u8(fault->message), UiServices::Icon::Information);
        QLineEdit* const fields[] = {txtFileType_,  txtDataName_,     txtServiceNo_, txtProtocolFilename_,
                                     txtAccessKey_, txtRecordLength_, txtClFileName_};
        // The fault's field value indexes this array, so the array's order must follow the
        // numbering of the fields that validateFileInfo reports.
        fields[static_cast<int>(fault->field)]->setFocus();
        return;
    }
    if (index_ >= working_.size()) {
        // A new entry goes at the end whatever index_ was. With 3 entries and index_ 7, index_
        // becomes 3 and add makes the count 4, which assumes add appends.
        index_ = working_.size();
        working_.add({});
    }
    DataKind& entry = working_[index_];
    entry.file.FileType = input.fileType;
    entry.file.DataName = input.dataName;
    // The parse result is dereferenced unchecked, so this relies on validateFileInfo having
    // refused service and record numbers that parseInt32 cannot read.
    entry.file.ServiceNo = *parseInt32(input.serviceNo);
    entry.file.ProtocolFilename = input.protocolFilename;
    entry.file.AccessKey = input.accessKey;
    entry.file.RecordLength = *parseInt32(input.recordLength);
    entry.file.CompressID = optCompressID0_->isChecked() ? 0 : 1;
    entry.file.UserData = typed(txtUserData_);
    entry.app.clientFileName = input.clientFileName;
    entry.app.direction = std::string(optSendRecv0_->isChecked() ? kDirectionRecv : kDirectionSend);
    accept();
}

} // namespace plx::pelorin
