// What a phone's message database (the current layout) keeps beside its
// tables, for the device images that stand in for phones (the sample
// device, the tests' phones): the indexes its lookups by message and by
// attachment use, and the triggers that keep it whole on every deletion.
// An attachment goes with its last message_attachment_join row, a message
// with its last chat_message_join row, and the join rows go with their
// message or their chat. Whatever removes a row of such a database sets
// them off: what goes with a chat may already be gone by the time the
// next statement looks for it.
#pragma once

namespace twdev {

inline const char* const kPhoneMessageCascades =
    "CREATE INDEX IF NOT EXISTS chat_message_join_idx_message_id_only ON chat_message_join(message_id);"
    "CREATE INDEX IF NOT EXISTS message_attachment_join_idx_message_id ON message_attachment_join(message_id);"
    "CREATE INDEX IF NOT EXISTS message_attachment_join_idx_attachment_id ON message_attachment_join(attachment_id);"
    "CREATE INDEX IF NOT EXISTS chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);"
    "CREATE TRIGGER after_delete_on_message_attachment_join AFTER DELETE ON message_attachment_join BEGIN "
    "DELETE FROM attachment WHERE attachment.ROWID = OLD.attachment_id AND "
    "(SELECT 1 FROM message_attachment_join WHERE attachment_id = OLD.attachment_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER after_delete_on_chat_message_join AFTER DELETE ON chat_message_join BEGIN "
    "DELETE FROM message WHERE message.ROWID = OLD.message_id AND "
    "(SELECT 1 FROM chat_message_join WHERE message_id = OLD.message_id LIMIT 1) IS NULL; END;"
    "CREATE TRIGGER after_delete_on_message_chats AFTER DELETE ON message BEGIN "
    "DELETE FROM chat_message_join WHERE message_id = OLD.ROWID; END;"
    "CREATE TRIGGER after_delete_on_message_attachments AFTER DELETE ON message BEGIN "
    "DELETE FROM message_attachment_join WHERE message_id = OLD.ROWID; END;"
    "CREATE TRIGGER after_delete_on_chat AFTER DELETE ON chat BEGIN "
    "DELETE FROM chat_message_join WHERE chat_id = OLD.ROWID; "
    "DELETE FROM chat_handle_join WHERE chat_id = OLD.ROWID; END;";

// The triggers above, by name (the tests take them out to compare).
inline const char* const kPhoneMessageTriggers[] = {
    "after_delete_on_message_attachment_join", "after_delete_on_chat_message_join", "after_delete_on_message_chats",
    "after_delete_on_message_attachments", "after_delete_on_chat"};

}  // namespace twdev
