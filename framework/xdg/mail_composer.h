#pragma once
// The platform's mail composer: a message filled in by the application, shown to
// the player, who sends, saves, cancels or fails it. The composer closes itself
// before it tells the result. The defaults answer as a device without a mail
// account: canSendMail is false and compose does nothing (callers ask canSendMail
// first). The desktop's composer is XdgMailComposer (xdg_mail_composer.h). Main
// thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/error.h"

namespace fw {

struct MailAttachment {
    std::vector<uint8_t> data;
    std::string mimeType;
    std::string fileName;
    bool operator==(const MailAttachment&) const = default;
};

struct MailMessage {
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::vector<std::string> bccRecipients;
    std::string subject;
    // HTML when bodyIsHtml, else plain text.
    std::string body;
    bool bodyIsHtml = false;
    std::vector<MailAttachment> attachments;
};

// The platform's results, by value.
enum class MailComposeResult : int { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

// Called once, after the composer has closed; the error only for Failed.
using MailComposeCompletion = std::function<void(MailComposeResult result, const std::optional<Error>& error)>;

class MailComposer {
public:
    MailComposer() = default;
    virtual ~MailComposer() = default;
    MailComposer(const MailComposer&) = delete;
    MailComposer& operator=(const MailComposer&) = delete;

    virtual bool canSendMail() const { return false; }
    // Shows the composer with `message` over the game.
    virtual void compose(const MailMessage& /*message*/, MailComposeCompletion /*finished*/) {}
};

}  // namespace fw
