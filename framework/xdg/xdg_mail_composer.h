#pragma once
// The mail composer on a Linux desktop: the message is shown as a sheet "New
// Mail" (recipients, subject, the first lines of the body, the attachments' names)
// with the buttons "Cancel" and "Open in Mail Program"; opening hands it to the
// desktop's mail program through xdg-email, which the player sends from there.
//
// Cancel gives Cancelled. Open writes each attachment to
// Library/Caches/MailAttachments/ under the home directory (mode 0600, the name
// reduced to [A-Za-z0-9._-]; the directory is emptied when the next composer is
// made, at the next start) and runs
//   xdg-email --utf8 --subject S --body B [--cc A]... [--bcc A]... [--attach FILE]... TO...
// as one argument vector (ProgramLauncher: never a shell), so quotes, newlines,
// "--" and "$(...)" in any field are plain text. A program that started gives
// Saved: the message was handed to the mail program, whose own outcome cannot be
// known here (Sent would claim too much). A program that could not start, or an
// attachment that could not be written, gives Failed and the alert "Mail Failed"
// with the reason. An HTML body is passed as its plain text (html_text.h).
//
// Fields from scripts are checked first: an address with a line break, or not of
// the form local@domain, is dropped with a log line; an attachment larger than
// 10 MiB is dropped with the alert "Attachment too large".
//
// canSendMail: Auto, when xdg-email is on PATH and there is a desktop session
// (never under --headless); Xdg, when xdg-email is on PATH (tests point PATH at a
// recording program); Off, never. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ui/presenter.h"
#include "framework/xdg/mail_composer.h"
#include "framework/xdg/program_launcher.h"

namespace fw {

class XdgMailComposer final : public MailComposer {
public:
    static constexpr size_t kMaxAttachmentBytes = size_t(10) << 20;
    // Lines of the body the sheet shows.
    static constexpr size_t kPreviewLines = 6;
    enum class Mode { Auto, Xdg, Off };

    // `loop` reaps the mail program and `presenter` shows the sheet; both outlive
    // the composer. Empties the attachment directory.
    XdgMailComposer(RunLoop& loop, ui::Presenter& presenter, Mode mode = Mode::Auto);

    bool canSendMail() const override;
    void compose(const MailMessage& message, MailComposeCompletion finished) override;

    // <home>/Library/Caches/MailAttachments.
    static std::string attachmentDirectory();
    // `name` with every byte outside [A-Za-z0-9._-] as '_', at most 100 bytes; a
    // name of dots only (or none) becomes "attachment".
    static std::string safeFileName(std::string_view name);
    // local@domain: a local part of letters, digits and ".!#$%&'*+/=?^_`{|}~-" not
    // starting with '-', and a domain of letters, digits, '-' and '.'; at most 254
    // bytes, no line break.
    static bool isAddress(std::string_view address);
    // Whether an executable `name` is on PATH.
    static bool programOnPath(const std::string& name);
    // The sheet's rows for `message` (already checked).
    static std::vector<std::string> previewRows(const MailMessage& message);

private:
    // The message as it may leave: addresses checked, large attachments dropped
    // (their names in `dropped`), the body as plain text.
    static MailMessage checked(const MailMessage& message, std::vector<std::string>& dropped);
    void open(const MailMessage& message, const MailComposeCompletion& finished);
    void fail(const std::string& reason, const MailComposeCompletion& finished);

    ui::Presenter& m_presenter;
    ProgramLauncher m_launcher;
    Mode m_mode;
    // Answers that arrive after the composer went find it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw
