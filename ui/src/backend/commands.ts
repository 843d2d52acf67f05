// The names the page may call: the command table, then the shell's own
// facilities (dialogs, attention, notifications). A misspelt name fails to
// compile.
export const COMMANDS = [
  "load_settings",
  "save_settings",
  "hub_request",
  "upload_file",
  "open_file",
  "page_url",
  "save_file",
  "send_turn",
  "attach_turn",
  "login_poll",
  "sign_out",
  "refresh_token",
  "launch_mark",
  "open_url",
  "open_tessel",
  "open_tessel_login",
  "open_tessel_connect",
  "close_tessel_connect",
  "tessel_connect_stage",
  "tessel_connections",
  "take_connect_link",
  "workspace_info",
  "workspace_configure",
  "workspace_save",
  "workspace_reveal",
  "workspace_open_link",
  "workspace_page_url",
  "workspace_files",
  "workspace_upload",
  "workspaces_recent",
  "workspaces_open",
  "workspaces_forget",
  "workspaces_tree",
  "workspace_switch",
  "workspace_export_zip",
  "workspace_import_zip",
  "zip_import_default",
  "client_call",
  "changes_list",
  "changes_diff",
  "changes_undo",
  "workspace_instructions",
  "workspace_nested_instructions",
  "projects_dir_get",
  "projects_dir_set",
  "workspaces_set_check",
  "permissions_get",
  "permissions_set_mode",
  "permissions_set_free",
  "permissions_allow",
  "permissions_disallow",
  "local_config_resolve",
  "local_config_answer",
  "local_skill_text",
  "skill_propose",
  "background_list",
  "background_stop",
  "check_update",
  "install_update",
  "open_contact_link",
] as const;

export type Command = (typeof COMMANDS)[number];

// The shell's facilities, called like commands and checked like them.
export const FACILITIES = [
  "dialog_open",
  "dialog_save",
  "dialog_message",
  "window_attention",
  "notification_state",
  "notification_request",
  "notification_show",
] as const;

export type Facility = (typeof FACILITIES)[number];

export type CallName = Command | Facility;

// Shell events the page listens to.
export type ShellEvent = "connect-link" | "drag-drop";
