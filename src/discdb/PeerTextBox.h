#pragma once
// The program's error box over a peer's text (a server's reply, a mail
// server's answer): the main window's error box (captioned "Error", no
// icon), or a box of the owner's while there is no main window, showing the
// readable part of the text that cddbx::BoxText makes.
#include <string>

class QWidget;

void PeerTextErrorBox(QWidget *owner, const std::string &peerText);
