#include "client/pelorin/LimitedField.h"

#include "client/pelorin/WidgetText.h"

namespace plx::pelorin {

namespace {

const char* const kLimit = "lengthLimit";
const char* const kTooLongText = "tooLongText";
const char* const kKept = "keptText"; // the text before the edit in progress
const char* const kFaulty = "faulty";
const char* const kFaultText = "faultText";

void showMark(QLineEdit* box) {
    QString why;
    if (box->property(kFaulty).toBool()) {
        why = box->property(kFaultText).toString();
    } else if (auto over = overLimit(box)) {
        why = *over;
    }
    box->setStyleSheet(why.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #d00000; }"));
    box->setToolTip(why);
}

} // namespace

void limitLength(QLineEdit* box, std::size_t limit, std::string_view tooLongText) {
    box->setProperty(kLimit, QVariant::fromValue<qulonglong>(limit));
    box->setProperty(kTooLongText, u8(tooLongText));
    box->setProperty(kKept, box->text());
    // An edit that makes the text longer than the limit allows is undone;
    // one that shortens a text over it is let through.
    QObject::connect(box, &QLineEdit::textEdited, box, [box, limit](const QString& edited) {
        QString kept = box->property(kKept).toString();
        if (static_cast<qulonglong>(edited.size()) <= limit || edited.size() <= kept.size()) return;
        int at = box->cursorPosition() - static_cast<int>(edited.size() - kept.size());
        box->setText(kept);
        box->setCursorPosition(at);
    });
    // Told after textEdited, with the text as it was before an undo above.
    QObject::connect(box, &QLineEdit::textChanged, box, [box] {
        box->setProperty(kKept, box->text());
        showMark(box);
    });
}

std::optional<QString> overLimit(const QLineEdit* box) {
    QVariant limit = box->property(kLimit);
    if (!limit.isValid() || static_cast<qulonglong>(box->text().size()) <= limit.toULongLong()) return std::nullopt;
    return box->property(kTooLongText).toString();
}

void markFaulty(QLineEdit* box, const QString& why) {
    box->setProperty(kFaulty, true);
    box->setProperty(kFaultText, why);
    showMark(box);
    QObject::connect(box, &QLineEdit::textEdited, box, [box] {
        box->setProperty(kFaulty, false);
        showMark(box);
    });
}

} // namespace plx::pelorin
