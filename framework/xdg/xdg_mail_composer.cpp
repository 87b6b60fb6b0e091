/*
 * Hands a message filled in by the application to the desktop's mail program once the player has
 * agreed in a sheet. compose filters the message through checked, shows its previewRows and waits
 * for a button; open then writes the attachments to disk, builds the xdg-email arguments and
 * starts the program through the ProgramLauncher. Errors in open end in fail, which logs, alerts
 * and reports Failed. The attachment files outlive the call, because the mail program is given
 * only their paths; the constructor of the next composer clears them away.
 */
#include "framework/xdg/xdg_mail_composer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/storage/file_io.h"
#include "framework/ui/html_text.h"
#include "framework/ui/presentable_text.h"
#include "framework/xdg/xdg_url_opener.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

constexpr size_t kMaxAddressBytes = 254;
// Applied before open puts a number such as "2-" in front of a repeated name, so a stored name can
// be slightly longer.
constexpr size_t kMaxFileNameBytes = 100;

void log(const std::string& line) { platform::systemLog(("XdgMailComposer: " + line).c_str()); }

bool isLocalChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr;
}

bool isDomainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::vector<std::string> checkedAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> kept;
    // Order and duplicates are kept. A refused address is cut to 64 bytes for the log, so a huge
    // one cannot flood it.
    for (const std::string& address : addresses) {
        if (XdgMailComposer::isAddress(address))
            kept.push_back(address);
        else
            log("dropped the address '" + ui::presentableLine(address.substr(0, 64)) + "' (not local@domain)");
    }
    return kept;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

// Writes `data` to `name` in the open `directory` with mode 0600, in place: never
// through a link, nor into bytes another name shares; "" or the reason, naming `path`.
std::string writePrivateFile(int directory, const std::string& name, const std::string& path,
                             const std::vector<uint8_t>& data) {
    std::string why;
    const int fd = engine::openInPlaceFileAt(directory, name, path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
    if (fd < 0) return why;
    std::string error;
    // The mode given when opening counts only for a file that is created, and the umask narrows
    // it. A file that was already there would keep its old mode without this.
    if (::fchmod(fd, 0600) != 0) error = path + ": " + std::strerror(errno);
    // write may take only part of the data, so the loop goes on from what was written. An
    // interrupted call is repeated; a result of 0 sets no errno and is reported as EIO.
    size_t written = 0;
    while (error.empty() && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = path + ": " + std::strerror(n < 0 ? errno : EIO);
        else
            written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error already tells the reason.
    if (::close(fd) != 0 && error.empty()) error = path + ": " + std::strerror(errno);
    return error;
}

}  // namespace

XdgMailComposer::XdgMailComposer(RunLoop& loop, ui::Presenter& presenter, Mode mode)
    : m_presenter(presenter), m_launcher(loop), m_mode(mode) {
    // The last run's attachments, reached by the walk that refuses links under the home.
    std::string why;
    const int folder = engine::storage::openStoreDirectory(attachmentDirectory(), false, why);
    if (folder < 0) return;
    // closedir also closes the descriptor that fdopendir took over. Listing through a duplicate
    // keeps folder open for the unlinkat calls below.
    const int listed = ::dup(folder);
    std::vector<std::string> names;
    if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    } else if (listed >= 0) {
        ::close(listed);
    }
    // Removed only after the listing is complete, so the directory does not change under readdir.
    // With flag 0 unlinkat removes files but no subdirectories, and a failure is passed over.
    for (const std::string& name : names) ::unlinkat(folder, name.c_str(), 0);
    ::close(folder);
}

std::string XdgMailComposer::attachmentDirectory() {
    return platform::homeDirectory() + "/Library/Caches/MailAttachments";
}

std::string XdgMailComposer::safeFileName(std::string_view name) {
    std::string safe;
    // Works byte by byte after the cut: "my report.pdf" becomes "my_report.pdf", "../x" becomes
    // ".._x", and a two-byte UTF-8 letter becomes "__". With no '/' left, the name cannot leave
    // the attachment directory.
    for (char c : name.substr(0, kMaxFileNameBytes)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        safe += kept ? c : '_';
    }
    // "." and ".." are directories, not usable file names. An empty name ends here as well, since
    // there is nothing to find in it.
    if (safe.find_first_not_of('.') == std::string::npos) return "attachment";
    return safe;
}

bool XdgMailComposer::isAddress(std::string_view address) {
    if (address.empty() || address.size() > kMaxAddressBytes) return false;
    // Splits at the first '@'. A second one lands in the domain, where isDomainChar refuses it:
    // "a@b@c" gives the domain "b@c". For "a@" the index after the '@' equals the size, so the
    // empty domain is refused before front() and back() are called.
    const size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= address.size()) return false;
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    // A leading '-' would read as an option of the mail program.
    if (local.front() == '-' || domain.front() == '-' || domain.front() == '.' || domain.back() == '.') return false;
    for (char c : local)
        if (!isLocalChar(c)) return false;
    for (char c : domain)
        if (!isDomainChar(c)) return false;
    return true;
}

bool XdgMailComposer::programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return false;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        // An empty entry in PATH means the current directory: "/usr/bin::/bin" is searched as
        // "/usr/bin", "." and "/bin". For the last entry colon is npos, and substr takes all that
        // is left.
        std::string directory(rest.substr(0, colon));
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + name;
        struct stat info {};
        // A directory can pass the X_OK test too, so only a regular file counts.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool XdgMailComposer::canSendMail() const {
    // Looked up afresh at each call, so the answer follows changes to PATH and the session.
    switch (m_mode) {
        case Mode::Off: return false;
        case Mode::Xdg: return programOnPath("xdg-email");
        case Mode::Auto: return XdgUrlOpener::hasDesktop() && programOnPath("xdg-email");
    }
    return false;
}

MailMessage XdgMailComposer::checked(const MailMessage& message, std::vector<std::string>& dropped) {
    MailMessage out;
    out.toRecipients = checkedAddresses(message.toRecipients);
    out.ccRecipients = checkedAddresses(message.ccRecipients);
    out.bccRecipients = checkedAddresses(message.bccRecipients);
    out.subject = message.subject;
    out.body = message.bodyIsHtml ? plainTextOfHtml(message.body) : message.body;
    for (const MailAttachment& attachment : message.attachments) {
        // The limit itself is allowed: 10485760 bytes stay, one more is dropped. Each attachment
        // is measured alone; their sum is not limited.
        if (attachment.data.size() > kMaxAttachmentBytes) {
            log("dropped the attachment '" + ui::presentableLine(attachment.fileName.substr(0, 64)) + "' (" +
                std::to_string(attachment.data.size()) + " bytes, over 10 MiB)");
            dropped.push_back(attachment.fileName);
            continue;
        }
        out.attachments.push_back(attachment);
    }
    return out;
}

std::vector<std::string> XdgMailComposer::previewRows(const MailMessage& message) {
    std::vector<std::string> rows;
    if (!message.toRecipients.empty()) rows.push_back("To: " + joined(message.toRecipients));
    if (!message.ccRecipients.empty()) rows.push_back("Cc: " + joined(message.ccRecipients));
    if (!message.bccRecipients.empty()) rows.push_back("Bcc: " + joined(message.bccRecipients));
    rows.push_back("Subject: " + ui::presentableLine(message.subject));
    // The first lines of the body, the blank ones skipped.
    const std::string body = ui::presentableText(message.body);
    // Only lines with text count towards kPreviewLines. For "a\n\nb" the first pass adds "a" and
    // moves start to 2, the second finds end equal to start and adds nothing, the third takes "b"
    // up to the end of the body and leaves start past it, which ends the loop.
    size_t lines = 0, start = 0;
    while (start < body.size() && lines < kPreviewLines) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        if (end > start) {
            rows.push_back(body.substr(start, end - start));
            ++lines;
        }
        start = end + 1;
    }
    if (!message.attachments.empty()) {
        std::vector<std::string> names;
        for (const MailAttachment& attachment : message.attachments) names.push_back(attachment.fileName);
        rows.push_back("Attachments: " + joined(names));
    }
    return rows;
}

void XdgMailComposer::compose(const MailMessage& message, MailComposeCompletion finished) {
    std::vector<std::string> dropped;
    // A filtered copy, so the caller's message need not live until the player answers.
    MailMessage mail = checked(message, dropped);
    for (const std::string& name : dropped)
        m_presenter.showAlert({"Attachment too large",
                               "\"" + name + "\" is larger than 10 MiB and was left out of the message.",
                               "OK",
                               {}});
    // The sheet can outlast the composer. The callback holds only a weak pointer and tests it
    // before touching any member; if the composer is gone it returns without calling finished.
    std::weak_ptr<bool> alive = m_alive;
    // Built before the message moves into the completion.
    ui::Sheet sheet{"New Mail", previewRows(mail), {"Cancel", "Open in Mail Program"}};
    m_presenter.showSheet(sheet, [this, alive, mail = std::move(mail), finished = std::move(finished)](int button) {
        if (alive.expired()) return;
        // The index follows the button order given to the sheet, 1 being "Open in Mail Program".
        // Every other value counts as Cancelled.
        if (button == 1)
            open(mail, finished);
        else if (finished)
            finished(MailComposeResult::Cancelled, std::nullopt);
    });
}

void XdgMailComposer::open(const MailMessage& message, const MailComposeCompletion& finished) {
    std::vector<std::string> argv{"xdg-email", "--utf8", "--subject", message.subject, "--body", message.body};
    for (const std::string& address : message.ccRecipients) argv.insert(argv.end(), {"--cc", address});
    for (const std::string& address : message.bccRecipients) argv.insert(argv.end(), {"--bcc", address});
    if (!message.attachments.empty()) {
        const std::string directory = attachmentDirectory();
        // Made and tightened by the walk that refuses links under the home.
        std::string why;
        const int folder = engine::storage::openStoreDirectory(directory, true, why, 0700);
        if (folder < 0) return fail("The attachment could not be written (" + directory + ": " + why + ").", finished);
        ::fchmod(folder, 0700);
        // Closes the folder on each way out of this block, including the early return when a file
        // cannot be written.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{folder};
        std::set<std::string> used;
        for (const MailAttachment& attachment : message.attachments) {
            std::string name = safeFileName(attachment.fileName);
            // insert fails for a name already used in this message, so a number is put in front
            // until one is free. Three attachments called "a.txt" are stored as "a.txt", "2-a.txt"
            // and "3-a.txt". The test runs on the reduced names, because different originals can
            // become equal.
            for (int n = 2; !used.insert(name).second; ++n)
                name = std::to_string(n) + "-" + safeFileName(attachment.fileName);
            const std::string path = directory + "/" + name;
            if (const std::string error = writePrivateFile(folder, name, path, attachment.data); !error.empty())
                return fail("The attachment could not be written (" + error + ").", finished);
            argv.insert(argv.end(), {"--attach", path});
        }
    }
    // Recipients go last, without an option in front. isAddress has refused a leading '-', so none
    // of them can be read as an option.
    argv.insert(argv.end(), message.toRecipients.begin(), message.toRecipients.end());
    if (const int failed = m_launcher.spawn(argv); failed != 0)
        return fail(std::string("The mail program could not be started (") + std::strerror(failed) + ").", finished);
    if (finished) finished(MailComposeResult::Saved, std::nullopt);
}

void XdgMailComposer::fail(const std::string& reason, const MailComposeCompletion& finished) {
    // The completion comes last, after the log line and the alert; no member of the composer is
    // used after it.
    log(reason);
    m_presenter.showAlert({"Mail Failed", reason, "OK", {}});
    if (finished) finished(MailComposeResult::Failed, Error{"XdgMailComposer", 1, reason});
}

}  // namespace fw
