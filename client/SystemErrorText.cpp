/*
 * Maps errno values to fixed Japanese sentences and appends the number in full-width parentheses.
 */
#include "client/SystemErrorText.h"

#include <cerrno>

namespace plx {

namespace {

const char* sentenceOf(int errorNumber) {
    switch (errorNumber) {
    case EPERM: return "この操作は許可されていません";
    case EACCES: return "アクセスが拒否されました";
    case ENOENT: return "ファイルまたはフォルダーがありません";
    case ENOTDIR: return "フォルダーではありません";
    case EISDIR: return "フォルダーです";
    case EEXIST: return "同じ名前のファイルがあります";
    case ENOSPC: return "ディスクに空きがありません";
    case EDQUOT: return "ディスクの使用量が上限を超えています";
    case EROFS: return "読み取り専用のファイルシステムです";
    case EIO: return "入出力エラーが発生しました";
    case EBUSY: return "ファイルが使用中です";
    case ENAMETOOLONG: return "ファイル名が長すぎます";
    case ELOOP: return "シンボリックリンクが多すぎます";
    // EMFILE and ENFILE share one sentence, whether the limit is per process or system-wide.
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ENOMEM: return "メモリーが不足しています";
    case EINVAL: return "ファイルに書き込めない値が含まれています";
    // Any number not listed, including 0 or a negative one, gets the general sentence and still
    // shows its number.
    default: return "システムエラーが発生しました";
    }
}

} // namespace

std::string systemErrorText(int errorNumber) {
    return std::string(sentenceOf(errorNumber)) + "（エラー番号 " + std::to_string(errorNumber) + "）";
}

} // namespace plx
