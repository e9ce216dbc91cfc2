// The X clipboard: the CLIPBOARD selection, owned by a hidden window of the
// process while our content is on it, read from whoever owns it otherwise.
//
// As owner we answer TARGETS, TIMESTAMP and MULTIPLE and every format of the
// content by its name; a text under HostClipTextFormat is offered as
// UTF8_STRING, TEXT and STRING (Latin-1, '?' for what it cannot hold) too.
// Data above HostSelectionIncrThreshold goes in pieces (INCR). Reading waits
// for the owner's answer a bounded time and takes INCR transfers; whatever
// another program sends is bounded by HostSelectionMaxBytes.
//
// The sequence number moves once per change of content: at our own copy, and
// when another program takes the selection (XFixes tells; without the
// extension, only our loss of it is seen). Each move posts
// HWM_CLIPBOARDUPDATE to the clipboard listeners.
//
// Everything runs on the thread that owns the display (the user-interface
// thread), apart from HostClipboardSequence. Without an X display every call
// fails (the clipboard then keeps its content in the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/window/HostWindow.h"

inline constexpr const char* HostClipTextFormat = "text/plain;charset=utf-8";
using HostClipData = std::map<std::string, std::vector<std::uint8_t>>;

// The most a transfer from another program may bring.
inline constexpr std::size_t HostSelectionMaxBytes = std::size_t(64) << 20;
// Data larger than this is served in pieces of this size.
inline constexpr std::size_t HostSelectionIncrThreshold = std::size_t(256) << 10;
inline constexpr std::size_t HostSelectionIncrChunk = std::size_t(64) << 10;

// Makes the hidden window and follows the selection's owner; false without
// an X display. Calls after the first do nothing.
bool HostClipboardStart();
// Puts our content on the clipboard (an empty one too); false when the
// server would not give us the selection.
bool HostClipboardSet(const HostClipData& Data);
// One format of the content: ours from memory, another program's through
// the server. For HostClipTextFormat the owner is asked for UTF8_STRING,
// then that name, then STRING (Latin-1, turned into UTF-8). False when
// nobody owns the clipboard, the owner refuses or does not answer in time,
// or the data is larger than the bound.
bool HostClipboardGet(const std::string& Format, std::vector<std::uint8_t>& Data);
// The names of the formats the owner offers (empty when it answers nothing).
std::vector<std::string> HostClipboardTargets();
bool HostClipboardOwned();
// Any thread.
std::uint32_t HostClipboardSequence();
// Hands our content to a running clipboard manager (SAVE_TARGETS) and serves
// it until the manager says it has it, at most TimeoutMs; false when we own
// nothing, no manager runs or it did not finish in time.
bool HostClipboardSaveToManager(int TimeoutMs);

// One target of any selection (the drag-and-drop data among them), at the
// server time given (0: the current time), with the same bounds as the
// clipboard's reading.
bool HostSelectionRead(const std::string& Selection, const std::string& Target, std::uint32_t Time,
                       std::vector<std::uint8_t>& Data);
// How long an owner may take to answer a request or send the next piece of
// a transfer, and how long a reader may take to fetch the next piece of
// ours (1000 ms unless set).
void HostSelectionSetTimeout(int Ms);
int HostSelectionTimeout();
// Transfers in pieces that we serve now (a reader that went silent is
// dropped once its wait ran out).
std::size_t HostSelectionTransfers();
