/*
 * Owns the chat, file transfer and clipboard services for one session, passes the clipboard switch
 * through to them, and tracks the latest incoming file offer for the screen. onOffer replaces the
 * tracked offer and watches its answered signal, answerOffer forwards the user's choice to it, and
 * dispose declines any pending offer before disposing the three services.
 */
#include "services/session_features/chat_files_feature.h"

namespace quorvel {

ChatFilesFeature::ChatFilesFeature(PeerRole ownRole, WebRtcPeer* peer, FileTransferPaths paths,
                                   ClipboardSyncService::ImageAccessFactory imageAccess,
                                   QObject* parent)
    : QObject(parent),
      chat_(std::make_unique<ChatService>(ownRole, peer)),
      files_(std::make_unique<FileTransferService>(peer, paths)),
      clipboard_(std::make_unique<ClipboardSyncService>(peer, std::move(imageAccess))),
      folder_(paths.receiveDirectory) {
    // Each new offer replaces the tracked one, and an earlier offer is no longer tracked here.
    connect(files_.get(), &FileTransferService::incomingOffer, this, &ChatFilesFeature::onOffer);
    connect(clipboard_.get(), &ClipboardSyncService::enabledChanged, this,
            &ChatFilesFeature::clipboardSyncChanged);
}

ChatFilesFeature::~ChatFilesFeature() {
    dispose();
}

void ChatFilesFeature::dispose() {
    // Guarded so that the destructor's call after an explicit dispose does nothing.
    if (disposed_) return;
    disposed_ = true;
    // An offer the closed screen can no longer show is declined.
    if (offer_) offer_->decline();
    offer_.clear();
    chat_->dispose();
    files_->dispose();
    clipboard_->dispose();
}

void ChatFilesFeature::setClipboardSync(bool on) {
    if (!disposed_) clipboard_->setEnabled(on);
}

void ChatFilesFeature::onOffer(IncomingFileOffer* offer) {
    // An offer arriving after dispose is declined at once, since nothing is left to show it.
    if (disposed_) {
        offer->decline();
        return;
    }
    offer_ = offer;
    // The offer ends by an answer or by the time-out; either way the dialog goes.
    connect(offer, &IncomingFileOffer::answered, this, [this, offer] {
        // Clears only while this is still the tracked offer, so a replaced offer's late answer
        // leaves the newer one alone.
        if (offer_ == offer) {
            offer_.clear();
            emit offerChanged();
        }
    });
    emit offerChanged();
}

void ChatFilesFeature::answerOffer(bool accept) {
    if (!offer_) return;
    // Held in a local guarded pointer because the answer can clear offer_ through the answered
    // handler while the call runs.
    QPointer<IncomingFileOffer> offer = offer_;
    if (accept)
        offer->accept();
    else
        offer->decline();
}

}  // namespace quorvel
