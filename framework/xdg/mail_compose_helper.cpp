/*
 * Collects a message through the setters, then present hands it to the composer or, without one,
 * shows an alert. Both paths end in finish, so completion has to be set before present is called.
 */
#include "framework/xdg/mail_compose_helper.h"

#include "framework/ui/alert_helper.h"

namespace fw {

// The ability to send is asked once, here; an unable composer is stored as null, so one null test
// serves every later method.
MailComposeHelper::MailComposeHelper(MailComposer* composer, ui::Presenter& presenter)
    : m_composer(canSendMail(composer) ? composer : nullptr), m_presenter(presenter) {}

std::shared_ptr<MailComposeHelper> MailComposeHelper::create(MailComposer* composer, ui::Presenter& presenter) {
    // The constructor is private, out of make_shared's reach; present's shared_from_this needs a
    // shared owner.
    return std::shared_ptr<MailComposeHelper>(new MailComposeHelper(composer, presenter));
}

void MailComposeHelper::setSubject(const std::string& subject) {
    if (m_composer) m_message.subject = subject;
}

void MailComposeHelper::setToRecipients(const std::vector<std::string>& recipients) {
    if (m_composer) m_message.toRecipients = recipients;
}

void MailComposeHelper::setCcRecipients(const std::vector<std::string>& recipients) {
    if (m_composer) m_message.ccRecipients = recipients;
}

void MailComposeHelper::setBccRecipients(const std::vector<std::string>& recipients) {
    if (m_composer) m_message.bccRecipients = recipients;
}

void MailComposeHelper::setMessageBody(const std::string& body, bool isHtml) {
    if (!m_composer) return;
    m_message.body = body;
    m_message.bodyIsHtml = isHtml;
}

void MailComposeHelper::addAttachmentData(const std::vector<uint8_t>& data, const std::string& mimeType,
                                          const std::string& fileName) {
    if (m_composer) m_message.attachments.push_back({data, mimeType, fileName});
}

void MailComposeHelper::present() {
    if (!m_composer) {
        ui::AlertHelper::create(m_presenter, "No Mail Accounts", "Please set up a Mail account in order to send email.",
                                "OK")
            ->show();
        finish(kFailed);
        return;
    }
    m_composer->compose(m_message, [self = shared_from_this()](MailComposeResult result, const std::optional<Error>&) {
        const int value = static_cast<int>(result);
        // The composer's error is dropped and only the code is passed on: 2 stays 2, 7 becomes 0.
        self->finish(value >= kCancelled && value <= kFailed ? value : kCancelled);
    });
}

void MailComposeHelper::finish(int result) {
    if (!completion) return;
    // Moved out and cleared before the call, so a second finish does nothing, and the callback may
    // set a new completion or release the helper while it runs.
    std::function<void(int)> call = std::move(completion);
    completion = nullptr;
    call(result);
}

}  // namespace fw
