/* Identifiers of the embedded data, shared by the resource scripts and the C++ accessor. */
#pragma once

#define LUMO_RES_BACKGROUND_PICTURE 101
#define LUMO_RES_INSTALL_PICTURE 102
#define LUMO_RES_GROUP_LINK_PICTURE 103
#define LUMO_RES_PAUSE_ICON 104
#define LUMO_RES_PLAY_ICON 105
#define LUMO_RES_BACKGROUND_MUSIC 110
#define LUMO_RES_PAYLOAD_ARCHIVE 120
