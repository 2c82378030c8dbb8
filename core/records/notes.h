// Notes: the saving and opening rules of the note editor. The screen owns its fields and timers; these own
// what a save writes and what an opened note shows.
#pragma once

#include <string>

#include "core/common/json.h"

namespace heye::records {

// Saves one note from the editor in one transaction, so a note is never half saved. `input` holds `id`,
// `title` (the title field), `doc` (the editor's document, an object of type "doc"), `is_private` and
// `book_id`. A note that has no row yet is created under its `id` (a fresh one when `id` is absent or null),
// so several first saves of one new note, overlapping or repeated, make one note.
//
// The document is stored with the `src` of every image that has an `attId` emptied (pictures live in the
// image store, never in the document); its plain text (text::docToPlainText) becomes `content`. When both
// the title and the plain text are blank nothing is written and the answer is null. Otherwise the stored
// title is the trimmed title field, else the first line of the plain text cut to 40 UTF-16 units, else
// "未命名笔记"; the row takes title, content, content_json, is_private and book_id; its [[links]] are rebuilt
// from the plain text; and when the text carries #tags the note's tags become exactly those (a text
// without tags leaves them as they were).
//
// Answers {entry, backlinks}. An `id` of a deleted entry, or of an entry that is not a note, fails with
// "笔记不存在"; a `doc` that is not a document is refused (std::invalid_argument) before anything is written.
Json saveNote(const Json& input);

// What the editor shows for the note `id`, or null when there is no such live entry:
// {entry, doc, textDoc?, backlinks}. `entry` is the row without `content_json`; `doc` is the stored
// document, or, when there is none or it cannot be read, one paragraph per line of `content`. When `doc`
// is the stored document, `textDoc` is the one built from `content`, for an editor that cannot take the
// stored one. Image `src` values are as stored (empty for pictures with an attId).
Json loadNote(const std::string& id);

// Makes a schedule of one line of a note (the toolbar's "选中行设为日程"): the trimmed line, cut to 60 UTF-16
// units, as the title of a "todo" schedule (source "ai") at the next half hour after `now` (minute 30 when
// the minute is below 30, else the next full hour; seconds 0). The note is not changed. A blank line fails
// with "把光标放在有字的那一行". Answers the new entry.
Json scheduleNoteLine(const std::string& line, int64_t now);

}  // namespace heye::records
