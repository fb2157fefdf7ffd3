#pragma once
// Text boxes that keep to the length the service stores without cutting
// what they are given: typing and pasting stop at the limit, but a longer
// value (one stored before) is shown whole, framed red with tooLongText as
// its tip, until the user shortens it. A box can also be marked faulty with
// a text of its own (a stored value the service refused) until it is edited;
// its "faulty" property says so.

#include <QLineEdit>
#include <QString>
#include <cstddef>
#include <optional>
#include <string_view>

namespace plx::pelorin {

void limitLength(QLineEdit* box, std::size_t limit, std::string_view tooLongText);
// tooLongText while the box holds more than its limit; nullopt otherwise.
std::optional<QString> overLimit(const QLineEdit* box);
void markFaulty(QLineEdit* box, const QString& why);

} // namespace plx::pelorin
