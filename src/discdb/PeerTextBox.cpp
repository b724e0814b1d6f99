#include "discdb/PeerTextBox.h"

#include "compilation/Main.h"
#include "discdb/CDDBExchange.h"
#include "platform/Dialogs.h"

void PeerTextErrorBox(QWidget *owner, const std::string &peerText)
{
    const std::string text = cddbx::BoxText(peerText);
    if (MainForm)
        MainForm->ErrorBox(text);
    else
        Dialogs::MessageBox(owner, text, "Error", Dialogs::Button::OK, Dialogs::Icon::None);
}
