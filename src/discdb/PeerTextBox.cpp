/*
 * Sends error text to one box: the main window's when a main window exists, otherwise a plain box
 * over the owner. The peer-text forms first pass their text through cddbx::BoxText.
 */
#include "discdb/PeerTextBox.h"

#include "compilation/Main.h"
#include "discdb/CDDBExchange.h"
#include "platform/Dialogs.h"

void OwnTextErrorBox(QWidget *owner, const std::string &ownWords)
{
    if (MainForm)
        MainForm->ErrorBox(ownWords);
    else
        Dialogs::MessageBox(owner, TMainForm::ErrorText(ownWords), "Error", Dialogs::Button::OK, Dialogs::Icon::None);
}

void PeerTextErrorBox(QWidget *owner, const std::string &peerText)
{
    OwnTextErrorBox(owner, cddbx::BoxText(peerText));
}

void PeerTextErrorBox(QWidget *owner, const std::string &ownWords, const std::string &peerText)
{
    OwnTextErrorBox(owner, cddbx::BoxText(ownWords, peerText));
}
