#pragma once
// Presents the mail composer with a message the application fills in and reports
// the outcome once through `completion`: 0 cancelled, 1 saved, 2 sent, 3 failed
// (any other value of the composer becomes 0). Without a composer that can send
// mail, the setters do nothing, and present shows the alert "No Mail Accounts"
// and reports 3 at once, before it returns. A presented helper keeps itself alive
// until the composer answers. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/presenter.h"
#include "framework/xdg/mail_composer.h"

namespace fw {

class MailComposeHelper : public std::enable_shared_from_this<MailComposeHelper> {
public:
    static constexpr int kCancelled = 0;
    static constexpr int kSaved = 1;
    static constexpr int kSent = 2;
    static constexpr int kFailed = 3;

    // `composer` (may be null: no mail) and `presenter` outlive the helper's showing.
    static std::shared_ptr<MailComposeHelper> create(MailComposer* composer, ui::Presenter& presenter);
    static bool canSendMail(const MailComposer* composer) { return composer && composer->canSendMail(); }

    MailComposeHelper(const MailComposeHelper&) = delete;
    MailComposeHelper& operator=(const MailComposeHelper&) = delete;

    void setSubject(const std::string& subject);
    void setToRecipients(const std::vector<std::string>& recipients);
    void setCcRecipients(const std::vector<std::string>& recipients);
    void setBccRecipients(const std::vector<std::string>& recipients);
    void setMessageBody(const std::string& body, bool isHtml);
    void addAttachmentData(const std::vector<uint8_t>& data, const std::string& mimeType, const std::string& fileName);

    void present();

    // The outcome, once.
    std::function<void(int result)> completion;

    // The message as set so far (empty without a composer).
    const MailMessage& message() const { return m_message; }
    bool hasComposer() const { return m_composer != nullptr; }

private:
    MailComposeHelper(MailComposer* composer, ui::Presenter& presenter);
    void finish(int result);

    MailComposer* m_composer;
    ui::Presenter& m_presenter;
    MailMessage m_message;
};

}  // namespace fw
