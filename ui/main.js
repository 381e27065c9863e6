// The local page: the setup view (name the server), the settings view (the shell's settings
// and the drive sync), their messages in six languages and the bridge to the shell.
// A classic script, checked against orvix-bridge.d.ts; it keeps nothing between loads.
"use strict";

// ---- Messages -------------------------------------------------------------------------

const EN = {
  title: "Orvix Desktop",
  tagline: "Mail, calendar, chat and files — your workspace, self-hosted.",
  serverLabel: "Server URL",
  placeholder: "https://orvix.example.com",
  connect: "Connect",
  connecting: "Connecting…",
  detected: "Orvix server detected",
  connectError: "Could not reach a Orvix server at this address",
  invalidUrl: "Enter a valid server URL",
  settingsTitle: "Desktop settings",
  server: "Server",
  change: "Change",
  confirmChange: "Connect to a different server? The app will reload and you may need to sign in again.",
  cancel: "Cancel",
  disconnect: "Disconnect",
  notConfigured: "No server configured",
  closeToTray: "Close to tray instead of quitting",
  startMinimized: "Start minimized",
  showBadge: "Show unread badge",
  notifications: "Show desktop notifications",
  autostart: "Start Orvix Desktop at login",
  defaultMailer: "Set as default email client",
  mailtoDone: "Orvix Desktop is now your default email client",
  mailtoError: "Could not register as default email client",
  about: "About",
  version: "Version",
  platform: "Platform",
  loadError: "Could not load settings",
  saveError: "Could not save setting",
  syncTitle: "Drive sync",
  syncHint: "Keep a folder on this computer in sync with your Orvix Drive. Two-way — nothing is silently overwritten.",
  syncSetup: "Set up",
  syncEmail: "Email",
  syncPassword: "Password",
  syncPasswordKeep: "(unchanged)",
  syncFolder: "Local folder",
  syncRemoteBase: "Drive sub-folder (optional)",
  syncRemoteBaseHint: "leave empty to sync the whole drive",
  syncConnect: "Connect & sync",
  syncNow: "Sync now",
  syncOpenFolder: "Open folder",
  syncDisconnect: "Stop syncing",
  syncNotConfigured: "Not set up",
  syncConnectError: "Could not connect",
  syncPause: "Pause",
  syncResume: "Resume",
  syncOptions: "Options",
  syncActivityBtn: "Activity",
  syncActivity: "Recent activity",
  syncActivityEmpty: "No activity yet.",
  syncConflicts: "Conflicts",
  syncConflictsHint: "These files changed in two places at once. Pick which version to keep.",
  syncKeepLocal: "Keep mine",
  syncKeepRemote: "Keep server",
  syncKeepBoth: "Keep both",
  syncResolveError: "Could not resolve the conflict",
  syncInterval: "Check every",
  syncExcludes: "Don’t sync (one per line)",
  syncExcludesHint: "e.g. *.tmp, node_modules, build/cache",
  syncUpLimit: "Upload limit (KB/s, 0 = no limit)",
  syncDownLimit: "Download limit (KB/s, 0 = no limit)",
  saveBtn: "Save",
  syncOptionsSaved: "Saved",
  syncOptionsError: "Could not save options",
};

/** @typedef {typeof EN} Messages */
/** @typedef {keyof Messages} MsgKey */

/** @type {Messages} */
const NL = {
  title: "Orvix Desktop",
  tagline: "Mail, agenda, chat en bestanden — jouw werkplek, in eigen beheer.",
  serverLabel: "Server-URL",
  placeholder: "https://orvix.example.com",
  connect: "Verbinden",
  connecting: "Verbinden…",
  detected: "Orvix-server gevonden",
  connectError: "Kan op dit adres geen Orvix-server bereiken",
  invalidUrl: "Voer een geldige server-URL in",
  settingsTitle: "Desktopinstellingen",
  server: "Server",
  change: "Wijzigen",
  confirmChange: "Verbinden met een andere server? De app wordt opnieuw geladen en misschien moet je opnieuw inloggen.",
  cancel: "Annuleren",
  disconnect: "Loskoppelen",
  notConfigured: "Geen server ingesteld",
  closeToTray: "Naar het systeemvak sluiten in plaats van afsluiten",
  startMinimized: "Geminimaliseerd starten",
  showBadge: "Badge voor ongelezen tonen",
  notifications: "Bureaubladmeldingen tonen",
  autostart: "Orvix Desktop starten bij het inloggen",
  defaultMailer: "Instellen als standaard e-mailprogramma",
  mailtoDone: "Orvix Desktop is nu je standaard e-mailprogramma",
  mailtoError: "Kan niet als standaard e-mailprogramma instellen",
  about: "Over",
  version: "Versie",
  platform: "Platform",
  loadError: "Kan de instellingen niet laden",
  saveError: "Kan de instelling niet opslaan",
  syncTitle: "Drive-synchronisatie",
  syncHint: "Houd een map op deze computer gelijk met je Orvix Drive. In twee richtingen — er wordt niets ongemerkt overschreven.",
  syncSetup: "Instellen",
  syncEmail: "E-mail",
  syncPassword: "Wachtwoord",
  syncPasswordKeep: "(ongewijzigd)",
  syncFolder: "Lokale map",
  syncRemoteBase: "Submap op de drive (optioneel)",
  syncRemoteBaseHint: "leeg laten om de hele drive te synchroniseren",
  syncConnect: "Verbinden & synchroniseren",
  syncNow: "Nu synchroniseren",
  syncOpenFolder: "Map openen",
  syncDisconnect: "Synchronisatie stoppen",
  syncNotConfigured: "Niet ingesteld",
  syncConnectError: "Kan geen verbinding maken",
  syncPause: "Pauzeren",
  syncResume: "Hervatten",
  syncOptions: "Opties",
  syncActivityBtn: "Activiteit",
  syncActivity: "Recente activiteit",
  syncActivityEmpty: "Nog geen activiteit.",
  syncConflicts: "Conflicten",
  syncConflictsHint: "Deze bestanden zijn op twee plaatsen tegelijk gewijzigd. Kies welke versie je wilt houden.",
  syncKeepLocal: "Mijne behouden",
  syncKeepRemote: "Server behouden",
  syncKeepBoth: "Beide behouden",
  syncResolveError: "Kan het conflict niet oplossen",
  syncInterval: "Controleren elke",
  syncExcludes: "Niet synchroniseren (één per regel)",
  syncExcludesHint: "bijv. *.tmp, node_modules, build/cache",
  syncUpLimit: "Uploadlimiet (KB/s, 0 = geen limiet)",
  syncDownLimit: "Downloadlimiet (KB/s, 0 = geen limiet)",
  saveBtn: "Opslaan",
  syncOptionsSaved: "Opgeslagen",
  syncOptionsError: "Kan de opties niet opslaan",
};

/** @type {Messages} */
const DE = {
  title: "Orvix Desktop",
  tagline: "Mail, Kalender, Chat und Dateien — dein Arbeitsplatz, selbst gehostet.",
  serverLabel: "Server-URL",
  placeholder: "https://orvix.example.com",
  connect: "Verbinden",
  connecting: "Verbinde…",
  detected: "Orvix-Server erkannt",
  connectError: "Unter dieser Adresse ist kein Orvix-Server erreichbar",
  invalidUrl: "Gib eine gültige Server-URL ein",
  settingsTitle: "Desktop-Einstellungen",
  server: "Server",
  change: "Ändern",
  confirmChange: "Mit einem anderen Server verbinden? Die App wird neu geladen und du musst dich eventuell erneut anmelden.",
  cancel: "Abbrechen",
  disconnect: "Trennen",
  notConfigured: "Kein Server eingerichtet",
  closeToTray: "Beim Schließen in den Infobereich statt beenden",
  startMinimized: "Minimiert starten",
  showBadge: "Zähler für Ungelesenes anzeigen",
  notifications: "Desktop-Benachrichtigungen anzeigen",
  autostart: "Orvix Desktop bei der Anmeldung starten",
  defaultMailer: "Als Standard-E-Mail-Programm festlegen",
  mailtoDone: "Orvix Desktop ist jetzt dein Standard-E-Mail-Programm",
  mailtoError: "Konnte nicht als Standard-E-Mail-Programm festgelegt werden",
  about: "Über",
  version: "Version",
  platform: "Plattform",
  loadError: "Einstellungen konnten nicht geladen werden",
  saveError: "Einstellung konnte nicht gespeichert werden",
  syncTitle: "Drive-Synchronisierung",
  syncHint: "Halte einen Ordner auf diesem Computer mit deinem Orvix Drive synchron. In beide Richtungen — nichts wird stillschweigend überschrieben.",
  syncSetup: "Einrichten",
  syncEmail: "E-Mail",
  syncPassword: "Passwort",
  syncPasswordKeep: "(unverändert)",
  syncFolder: "Lokaler Ordner",
  syncRemoteBase: "Unterordner im Drive (optional)",
  syncRemoteBaseHint: "leer lassen, um das ganze Drive zu synchronisieren",
  syncConnect: "Verbinden & synchronisieren",
  syncNow: "Jetzt synchronisieren",
  syncOpenFolder: "Ordner öffnen",
  syncDisconnect: "Synchronisierung beenden",
  syncNotConfigured: "Nicht eingerichtet",
  syncConnectError: "Verbindung fehlgeschlagen",
  syncPause: "Pausieren",
  syncResume: "Fortsetzen",
  syncOptions: "Optionen",
  syncActivityBtn: "Aktivität",
  syncActivity: "Letzte Aktivität",
  syncActivityEmpty: "Noch keine Aktivität.",
  syncConflicts: "Konflikte",
  syncConflictsHint: "Diese Dateien wurden an zwei Stellen zugleich geändert. Wähle, welche Version du behalten willst.",
  syncKeepLocal: "Meine behalten",
  syncKeepRemote: "Server behalten",
  syncKeepBoth: "Beide behalten",
  syncResolveError: "Der Konflikt konnte nicht gelöst werden",
  syncInterval: "Prüfen alle",
  syncExcludes: "Nicht synchronisieren (eins pro Zeile)",
  syncExcludesHint: "z. B. *.tmp, node_modules, build/cache",
  syncUpLimit: "Upload-Limit (KB/s, 0 = kein Limit)",
  syncDownLimit: "Download-Limit (KB/s, 0 = kein Limit)",
  saveBtn: "Speichern",
  syncOptionsSaved: "Gespeichert",
  syncOptionsError: "Optionen konnten nicht gespeichert werden",
};

/** @type {Messages} */
const FR = {
  title: "Orvix Desktop",
  tagline: "Mail, agenda, chat et fichiers — votre espace de travail, auto-hébergé.",
  serverLabel: "URL du serveur",
  placeholder: "https://orvix.example.com",
  connect: "Se connecter",
  connecting: "Connexion…",
  detected: "Serveur Orvix détecté",
  connectError: "Impossible de joindre un serveur Orvix à cette adresse",
  invalidUrl: "Saisissez une URL de serveur valide",
  settingsTitle: "Paramètres du bureau",
  server: "Serveur",
  change: "Modifier",
  confirmChange: "Se connecter à un autre serveur ? L’application va se recharger et vous devrez peut-être vous reconnecter.",
  cancel: "Annuler",
  disconnect: "Déconnecter",
  notConfigured: "Aucun serveur configuré",
  closeToTray: "Réduire dans la zone de notification au lieu de quitter",
  startMinimized: "Démarrer réduit",
  showBadge: "Afficher le badge des non-lus",
  notifications: "Afficher les notifications du bureau",
  autostart: "Lancer Orvix Desktop à l’ouverture de session",
  defaultMailer: "Définir comme client de messagerie par défaut",
  mailtoDone: "Orvix Desktop est désormais votre client de messagerie par défaut",
  mailtoError: "Impossible de définir le client de messagerie par défaut",
  about: "À propos",
  version: "Version",
  platform: "Plateforme",
  loadError: "Impossible de charger les paramètres",
  saveError: "Impossible d’enregistrer le paramètre",
  syncTitle: "Synchronisation du Drive",
  syncHint: "Gardez un dossier de cet ordinateur synchronisé avec votre Orvix Drive. Dans les deux sens — rien n’est écrasé en silence.",
  syncSetup: "Configurer",
  syncEmail: "E-mail",
  syncPassword: "Mot de passe",
  syncPasswordKeep: "(inchangé)",
  syncFolder: "Dossier local",
  syncRemoteBase: "Sous-dossier du Drive (facultatif)",
  syncRemoteBaseHint: "laisser vide pour synchroniser tout le Drive",
  syncConnect: "Se connecter et synchroniser",
  syncNow: "Synchroniser maintenant",
  syncOpenFolder: "Ouvrir le dossier",
  syncDisconnect: "Arrêter la synchronisation",
  syncNotConfigured: "Non configurée",
  syncConnectError: "Connexion impossible",
  syncPause: "Suspendre",
  syncResume: "Reprendre",
  syncOptions: "Options",
  syncActivityBtn: "Activité",
  syncActivity: "Activité récente",
  syncActivityEmpty: "Aucune activité pour l’instant.",
  syncConflicts: "Conflits",
  syncConflictsHint: "Ces fichiers ont été modifiés à deux endroits à la fois. Choisissez la version à conserver.",
  syncKeepLocal: "Garder la mienne",
  syncKeepRemote: "Garder le serveur",
  syncKeepBoth: "Garder les deux",
  syncResolveError: "Impossible de résoudre le conflit",
  syncInterval: "Vérifier toutes les",
  syncExcludes: "Ne pas synchroniser (un par ligne)",
  syncExcludesHint: "ex. *.tmp, node_modules, build/cache",
  syncUpLimit: "Limite d’envoi (Ko/s, 0 = sans limite)",
  syncDownLimit: "Limite de réception (Ko/s, 0 = sans limite)",
  saveBtn: "Enregistrer",
  syncOptionsSaved: "Enregistré",
  syncOptionsError: "Impossible d’enregistrer les options",
};

/** @type {Messages} */
const IT = {
  title: "Orvix Desktop",
  tagline: "Posta, calendario, chat e file — il tuo spazio di lavoro, sul tuo server.",
  serverLabel: "URL del server",
  placeholder: "https://orvix.example.com",
  connect: "Connetti",
  connecting: "Connessione…",
  detected: "Server Orvix rilevato",
  connectError: "Impossibile raggiungere un server Orvix a questo indirizzo",
  invalidUrl: "Inserisci un URL del server valido",
  settingsTitle: "Impostazioni desktop",
  server: "Server",
  change: "Cambia",
  confirmChange: "Vuoi connetterti a un altro server? L’app verrà ricaricata e potresti dover accedere di nuovo.",
  cancel: "Annulla",
  disconnect: "Disconnetti",
  notConfigured: "Nessun server configurato",
  closeToTray: "Chiudi nell’area di notifica invece di uscire",
  startMinimized: "Avvia ridotto a icona",
  showBadge: "Mostra il badge dei non letti",
  notifications: "Mostra le notifiche desktop",
  autostart: "Avvia Orvix Desktop all’accesso",
  defaultMailer: "Imposta come client email predefinito",
  mailtoDone: "Orvix Desktop è ora il tuo client email predefinito",
  mailtoError: "Impossibile impostare il client email predefinito",
  about: "Informazioni",
  version: "Versione",
  platform: "Piattaforma",
  loadError: "Impossibile caricare le impostazioni",
  saveError: "Impossibile salvare l’impostazione",
  syncTitle: "Sincronizzazione Drive",
  syncHint: "Tieni una cartella di questo computer sincronizzata con il tuo Orvix Drive. In entrambe le direzioni — niente viene sovrascritto di nascosto.",
  syncSetup: "Configura",
  syncEmail: "Email",
  syncPassword: "Password",
  syncPasswordKeep: "(invariata)",
  syncFolder: "Cartella locale",
  syncRemoteBase: "Sottocartella del Drive (facoltativa)",
  syncRemoteBaseHint: "lascia vuoto per sincronizzare tutto il Drive",
  syncConnect: "Connetti e sincronizza",
  syncNow: "Sincronizza ora",
  syncOpenFolder: "Apri cartella",
  syncDisconnect: "Interrompi la sincronizzazione",
  syncNotConfigured: "Non configurata",
  syncConnectError: "Impossibile connettersi",
  syncPause: "Pausa",
  syncResume: "Riprendi",
  syncOptions: "Opzioni",
  syncActivityBtn: "Attività",
  syncActivity: "Attività recente",
  syncActivityEmpty: "Ancora nessuna attività.",
  syncConflicts: "Conflitti",
  syncConflictsHint: "Questi file sono cambiati in due posti contemporaneamente. Scegli quale versione tenere.",
  syncKeepLocal: "Tieni la mia",
  syncKeepRemote: "Tieni il server",
  syncKeepBoth: "Tieni entrambe",
  syncResolveError: "Impossibile risolvere il conflitto",
  syncInterval: "Controlla ogni",
  syncExcludes: "Non sincronizzare (uno per riga)",
  syncExcludesHint: "es. *.tmp, node_modules, build/cache",
  syncUpLimit: "Limite di caricamento (KB/s, 0 = nessun limite)",
  syncDownLimit: "Limite di scaricamento (KB/s, 0 = nessun limite)",
  saveBtn: "Salva",
  syncOptionsSaved: "Salvato",
  syncOptionsError: "Impossibile salvare le opzioni",
};

/** @type {Messages} */
const ES = {
  title: "Orvix Desktop",
  tagline: "Correo, calendario, chat y archivos — tu espacio de trabajo, en tu propio servidor.",
  serverLabel: "URL del servidor",
  placeholder: "https://orvix.example.com",
  connect: "Conectar",
  connecting: "Conectando…",
  detected: "Servidor Orvix detectado",
  connectError: "No se pudo contactar con un servidor Orvix en esta dirección",
  invalidUrl: "Introduce una URL de servidor válida",
  settingsTitle: "Ajustes de escritorio",
  server: "Servidor",
  change: "Cambiar",
  confirmChange: "¿Conectar a otro servidor? La app se recargará y puede que tengas que volver a iniciar sesión.",
  cancel: "Cancelar",
  disconnect: "Desconectar",
  notConfigured: "Ningún servidor configurado",
  closeToTray: "Cerrar a la bandeja en lugar de salir",
  startMinimized: "Iniciar minimizado",
  showBadge: "Mostrar el contador de no leídos",
  notifications: "Mostrar notificaciones de escritorio",
  autostart: "Iniciar Orvix Desktop al iniciar sesión",
  defaultMailer: "Establecer como cliente de correo predeterminado",
  mailtoDone: "Orvix Desktop es ahora tu cliente de correo predeterminado",
  mailtoError: "No se pudo establecer como cliente de correo predeterminado",
  about: "Acerca de",
  version: "Versión",
  platform: "Plataforma",
  loadError: "No se pudieron cargar los ajustes",
  saveError: "No se pudo guardar el ajuste",
  syncTitle: "Sincronización de Drive",
  syncHint: "Mantén una carpeta de este equipo sincronizada con tu Orvix Drive. En ambos sentidos — nada se sobrescribe sin avisar.",
  syncSetup: "Configurar",
  syncEmail: "Correo electrónico",
  syncPassword: "Contraseña",
  syncPasswordKeep: "(sin cambios)",
  syncFolder: "Carpeta local",
  syncRemoteBase: "Subcarpeta de Drive (opcional)",
  syncRemoteBaseHint: "déjalo vacío para sincronizar todo el Drive",
  syncConnect: "Conectar y sincronizar",
  syncNow: "Sincronizar ahora",
  syncOpenFolder: "Abrir carpeta",
  syncDisconnect: "Dejar de sincronizar",
  syncNotConfigured: "Sin configurar",
  syncConnectError: "No se pudo conectar",
  syncPause: "Pausar",
  syncResume: "Reanudar",
  syncOptions: "Opciones",
  syncActivityBtn: "Actividad",
  syncActivity: "Actividad reciente",
  syncActivityEmpty: "Todavía no hay actividad.",
  syncConflicts: "Conflictos",
  syncConflictsHint: "Estos archivos cambiaron en dos sitios a la vez. Elige qué versión conservar.",
  syncKeepLocal: "Conservar la mía",
  syncKeepRemote: "Conservar el servidor",
  syncKeepBoth: "Conservar ambas",
  syncResolveError: "No se pudo resolver el conflicto",
  syncInterval: "Comprobar cada",
  syncExcludes: "No sincronizar (uno por línea)",
  syncExcludesHint: "p. ej. *.tmp, node_modules, build/cache",
  syncUpLimit: "Límite de subida (KB/s, 0 = sin límite)",
  syncDownLimit: "Límite de bajada (KB/s, 0 = sin límite)",
  saveBtn: "Guardar",
  syncOptionsSaved: "Guardado",
  syncOptionsError: "No se pudieron guardar las opciones",
};

/** @type {Readonly<Record<string, Messages>>} */
const STRINGS = Object.freeze({en: EN, nl: NL, de: DE, fr: FR, it: IT, es: ES});

/** @param {object} table @param {string} key */
const hasKey = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

// The browser's language where the page has its table, else English.
const LANG = (() => {
  const wanted = (navigator.language || "en").slice(0, 2).toLowerCase();
  return hasKey(STRINGS, wanted) ? wanted : "en";
})();
const MESSAGES = STRINGS[LANG];

// The chosen table's text, or the English one where that table lacks the key.
/** @param {MsgKey} key @returns {string} */
function t(key) {
  return hasKey(MESSAGES, key) ? MESSAGES[key] : EN[key];
}

// ---- Records the shell answers (its commands are authoritative) -----------------------

/** @typedef {{ok: boolean, normalizedOrigin: string, error?: string}} ProbeResult */
/**
 * @typedef {{serverUrl: string | null, closeToTray: boolean, startMinimized: boolean,
 *   showBadge: boolean, notifications: boolean, autostart: boolean, version: string,
 *   platform: string, canRegisterMailto: boolean}} DesktopSettings
 */
/** @typedef {{ok: boolean, error?: string}} MailtoResult */
/** @typedef {{state: string, message: string}} SyncStatus */
/**
 * @typedef {{configured: boolean, serverUrl: string, email: string, localDir: string,
 *   remoteBase: string, intervalMs: number, excludes: string[], uploadLimitKbps: number,
 *   downloadLimitKbps: number, paused: boolean, conflicts: number,
 *   status: SyncStatus}} SyncPublicState
 */
/** @typedef {{path: string, detectedMs: number}} Conflict */
/** @typedef {{tsMs: number, kind: string, path?: string, detail?: string}} ActivityEntry */
/** @typedef {"closeToTray" | "startMinimized" | "showBadge" | "notifications"} ToggleKey */

// ---- Small operations every view uses --------------------------------------------------

/**
 * @template T
 * @param {string} id
 * @param {new () => T} kind
 * @param {string} what
 * @returns {T}
 */
function lookUp(id, kind, what) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  if (!(el instanceof kind)) throw new Error(`#${id} is not ${what}`);
  return el;
}

/** @param {string} id */
const $ = (id) => lookUp(id, HTMLElement, "an element");
/** @param {string} id */
const $input = (id) => lookUp(id, HTMLInputElement, "an input");
/** @param {string} id */
const $button = (id) => lookUp(id, HTMLButtonElement, "a button");
// The select and the text area are inputs of the options form too.
/** @param {string} id */
const $select = (id) => lookUp(id, HTMLSelectElement, "an input");
/** @param {string} id */
const $textarea = (id) => lookUp(id, HTMLTextAreaElement, "an input");

/**
 * The shell's command; the bridge is looked up at every call, and its absence is an error.
 * @template [T=unknown]
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<T>}
 */
function invoke(cmd, args) {
  const bridge = window.__ORVIX_BRIDGE__;
  if (!bridge) return Promise.reject(new Error("the Orvix Desktop script API is unavailable"));
  return args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args);
}

/** @param {unknown} err @returns {string} */
function errText(err) {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** @param {number} ms @returns {Promise<void>} */
function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** @param {HTMLElement} el @param {string} text @param {"info" | "ok" | "error"} kind */
function setStatus(el, text, kind) {
  el.textContent = text;
  el.classList.remove("info", "ok", "error");
  el.classList.add(kind);
  el.hidden = false;
}

/** The page's text of a failure, then the shell's own where it gave one.
 * @param {HTMLElement} el @param {MsgKey} key @param {unknown} detail */
function showError(el, key, detail) {
  const text = typeof detail === "string" && detail !== "" ? `${t(key)} — ${detail}` : t(key);
  setStatus(el, text, "error");
}

/** @param {HTMLElement} el */
function clearStatus(el) {
  el.hidden = true;
  el.textContent = "";
}

/** @param {HTMLButtonElement} button @param {boolean} busy @param {MsgKey} [idleKey] */
function setConnectBusy(button, busy, idleKey = "connect") {
  button.disabled = busy;
  const spinner = button.querySelector(".spinner");
  if (spinner instanceof HTMLElement) spinner.hidden = !busy;
  const label = button.querySelector(".btn-label");
  if (label) label.textContent = t(busy ? "connecting" : idleKey);
}

/** @param {HTMLButtonElement} button @param {boolean} expanded */
function setExpanded(button, expanded) {
  button.setAttribute("aria-expanded", String(expanded));
}

/** A text of the shell's answer as shown; anything else as the markup's dash.
 * @param {unknown} value @returns {string} */
function shown(value) {
  return typeof value === "string" ? value : "—";
}

/** @param {unknown} value @returns {string} */
function nonEmpty(value) {
  return typeof value === "string" ? value : "";
}

/**
 * An answer that should be a list; anything else is an error, never an empty list.
 * @template T
 * @param {unknown} value
 * @returns {T[]}
 */
function asList(value) {
  if (!Array.isArray(value)) throw new Error("the shell's answer is not a list");
  return value;
}

// ---- Elements (a missing one stops the script here, before anything is shown) -----------

const el = {
  viewSetup: $("view-setup"),
  viewSettings: $("view-settings"),
  setupForm: $("setup-form"),
  serverInput: $input("server-input"),
  setupStatus: $("setup-status"),
  connectBtn: $button("connect-btn"),

  settingsStatus: $("settings-status"),
  serverCurrent: $("server-current"),
  changeBtn: $button("change-btn"),
  changePanel: $("change-panel"),
  changeForm: $("change-form"),
  changeInput: $input("change-input"),
  changeStatus: $("change-status"),
  changeConnect: $button("change-connect"),
  changeCancel: $button("change-cancel"),
  disconnectBtn: $button("disconnect-btn"),
  toggles: {
    closeToTray: $input("toggle-closeToTray"),
    startMinimized: $input("toggle-startMinimized"),
    showBadge: $input("toggle-showBadge"),
    notifications: $input("toggle-notifications"),
  },
  autostart: $input("toggle-autostart"),
  mailtoSection: $("mailto-section"),
  mailtoBtn: $button("mailto-btn"),
  mailtoStatus: $("mailto-status"),
  aboutVersion: $("about-version"),
  aboutPlatform: $("about-platform"),

  syncSummary: $("sync-summary"),
  syncSetupBtn: $button("sync-setup-btn"),
  syncStatusLine: $("sync-status-line"),
  syncActions: $("sync-actions"),
  syncNowBtn: $button("sync-now-btn"),
  syncPauseBtn: $button("sync-pause-btn"),
  syncOpenBtn: $button("sync-open-btn"),
  syncOptionsBtn: $button("sync-options-btn"),
  syncActivityBtn: $button("sync-activity-btn"),
  syncConflicts: $("sync-conflicts"),
  syncConflictsCount: $("sync-conflicts-count"),
  syncConflictsList: $("sync-conflicts-list"),
  syncActivity: $("sync-activity"),
  syncActivityEmpty: $("sync-activity-empty"),
  syncActivityList: $("sync-activity-list"),
  syncOptionsPanel: $("sync-options-panel"),
  syncOptionsForm: $("sync-options-form"),
  syncInterval: $select("sync-interval"),
  syncExcludes: $textarea("sync-excludes"),
  syncUpLimit: $input("sync-up-limit"),
  syncDownLimit: $input("sync-down-limit"),
  syncOptionsStatus: $("sync-options-status"),
  syncOptionsSave: $button("sync-options-save"),
  syncOptionsCancel: $button("sync-options-cancel"),
  syncPanel: $("sync-panel"),
  syncForm: $("sync-form"),
  syncServer: $input("sync-server"),
  syncEmail: $input("sync-email"),
  syncPassword: $input("sync-password"),
  syncDir: $input("sync-dir"),
  syncRemoteBase: $input("sync-remote-base"),
  syncFormStatus: $("sync-form-status"),
  syncConnect: $button("sync-connect"),
  syncCancel: $button("sync-cancel"),
  syncDisconnect: $button("sync-disconnect"),
};

// ---- Relative times --------------------------------------------------------------------

const RTF = (() => {
  try {
    return new Intl.RelativeTimeFormat(LANG, {numeric: "auto"});
  } catch {
    return null;
  }
})();

/** @param {unknown} ms milliseconds since the epoch @returns {string} */
function relTime(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms === 0) return "";
  const sec = Math.round((ms - Date.now()) / 1000);
  if (!RTF) return new Date(ms).toLocaleString();
  if (Math.abs(sec) < 60) return RTF.format(sec, "second");
  const min = Math.round(sec / 60);
  if (Math.abs(min) < 60) return RTF.format(min, "minute");
  const hr = Math.round(min / 60);
  if (Math.abs(hr) < 24) return RTF.format(hr, "hour");
  return RTF.format(Math.round(hr / 24), "day");
}

// ---- Messages applied to the document --------------------------------------------------

function applyI18n() {
  document.documentElement.lang = LANG;
  document.title = t("title");
  for (const node of document.querySelectorAll("[data-i18n]")) {
    const key = node.getAttribute("data-i18n");
    if (key !== null && hasKey(MESSAGES, key)) node.textContent = MESSAGES[/** @type {MsgKey} */ (key)];
  }
  for (const node of document.querySelectorAll("input[data-i18n-placeholder]")) {
    const key = node.getAttribute("data-i18n-placeholder");
    if (node instanceof HTMLInputElement && key !== null && hasKey(MESSAGES, key)) {
      node.placeholder = MESSAGES[/** @type {MsgKey} */ (key)];
    }
  }
}

// ---- Setup view and the connect flow ----------------------------------------------------

/** @type {string | null} */
let currentServer = null;
/** @type {SyncPublicState | null} */
let syncState = null;

// The connect flow that each button runs now. Cancelling it (closing its panel) means that
// whatever its calls answer later is left alone: nothing is stored.
/** @type {Map<HTMLButtonElement, object>} */
const connectFlows = new Map();

/** @param {HTMLButtonElement} button */
function cancelConnect(button) {
  connectFlows.delete(button);
}

/**
 * Probes the typed address and, once a server answers, stores the origin it answered; the
 * shell then restarts, so on success nothing here runs again.
 * @param {HTMLInputElement} input @param {HTMLButtonElement} button @param {HTMLElement} statusEl
 */
async function connectTo(input, button, statusEl) {
  if (button.disabled) return;  // one flow at a time, however the form was submitted
  const url = input.value.trim();
  if (url === "") {
    setStatus(statusEl, t("invalidUrl"), "error");
    input.focus();
    return;
  }
  const flow = {};
  connectFlows.set(button, flow);
  const cancelled = () => connectFlows.get(button) !== flow;
  setConnectBusy(button, true);
  setStatus(statusEl, t("connecting"), "info");
  try {
    /** @type {ProbeResult | null} */
    const probe = await invoke("probe_server", {url});
    if (cancelled()) return;
    if (!probe || probe.ok !== true) {
      showError(statusEl, "connectError", probe?.error);
      setConnectBusy(button, false);
      return;
    }
    setStatus(statusEl, t("detected"), "ok");
    await delay(450);  // long enough to see the success
    if (cancelled()) return;
    await invoke("set_server_url", {url: probe.normalizedOrigin});
  } catch (err) {
    if (cancelled()) return;
    showError(statusEl, "connectError", errText(err));
    setConnectBusy(button, false);
  }
}

function bindSetup() {
  el.setupForm.addEventListener("submit", (event) => {
    event.preventDefault();
    void connectTo(el.serverInput, el.connectBtn, el.setupStatus);
  });
}

// ---- Settings view ---------------------------------------------------------------------

/** @type {readonly ToggleKey[]} */
const TOGGLE_KEYS = ["closeToTray", "startMinimized", "showBadge", "notifications"];

/** @param {unknown} origin */
function setServerRow(origin) {
  currentServer = nonEmpty(origin) || null;
  el.serverCurrent.textContent = currentServer ?? t("notConfigured");
  el.serverCurrent.classList.toggle("muted", currentServer === null);
  el.disconnectBtn.hidden = currentServer === null;
}

async function loadSettings() {
  clearStatus(el.settingsStatus);
  try {
    /** @type {DesktopSettings} */
    const s = await invoke("get_settings");
    setServerRow(s.serverUrl);
    for (const key of TOGGLE_KEYS) el.toggles[key].checked = s[key] === true;
    el.autostart.checked = s.autostart === true;
    el.mailtoSection.hidden = s.canRegisterMailto === false;
    el.aboutVersion.textContent = shown(s.version);
    el.aboutPlatform.textContent = shown(s.platform);
  } catch (err) {
    showError(el.settingsStatus, "loadError", errText(err));
  }
  try {
    renderSync(await invoke("sync_get_state"));
  } catch (err) {
    showError(el.syncStatusLine, "loadError", errText(err));
  }
}

function openChangePanel() {
  el.changePanel.hidden = false;
  setExpanded(el.changeBtn, true);
  el.changeInput.value = currentServer ?? "";
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
  el.changeInput.focus();
}

function closeChangePanel() {
  cancelConnect(el.changeConnect);
  el.changePanel.hidden = true;
  setExpanded(el.changeBtn, false);
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
}

async function disconnectServer() {
  el.disconnectBtn.disabled = true;
  try {
    await invoke("clear_server");  // the shell restarts onto the setup view
  } catch (err) {
    el.disconnectBtn.disabled = false;
    showError(el.changeStatus, "saveError", errText(err));
  }
}

/** @param {ToggleKey} key */
async function writeToggle(key) {
  const box = el.toggles[key];
  const value = box.checked;
  try {
    await invoke("set_settings", {[key]: value});
    clearStatus(el.settingsStatus);
  } catch (err) {
    box.checked = !value;
    showError(el.settingsStatus, "saveError", errText(err));
  }
}

async function writeAutostart() {
  const value = el.autostart.checked;
  try {
    // The system's state after the change, which may differ from what was asked.
    el.autostart.checked = (await invoke("set_autostart", {enabled: value})) === true;
    clearStatus(el.settingsStatus);
  } catch (err) {
    el.autostart.checked = !value;
    showError(el.settingsStatus, "saveError", errText(err));
  }
}

async function registerMailto() {
  el.mailtoBtn.disabled = true;
  clearStatus(el.mailtoStatus);
  try {
    /** @type {MailtoResult | null} */
    const result = await invoke("register_mailto");
    if (result && result.ok === true) setStatus(el.mailtoStatus, t("mailtoDone"), "ok");
    else showError(el.mailtoStatus, "mailtoError", result?.error);
  } catch (err) {
    showError(el.mailtoStatus, "mailtoError", errText(err));
  } finally {
    el.mailtoBtn.disabled = false;
  }
}

function bindSettings() {
  el.changeBtn.addEventListener("click", () => {
    if (el.changePanel.hidden) openChangePanel();
    else closeChangePanel();
  });
  el.changeCancel.addEventListener("click", closeChangePanel);
  el.changeForm.addEventListener("submit", (event) => {
    event.preventDefault();
    void connectTo(el.changeInput, el.changeConnect, el.changeStatus);
  });
  el.disconnectBtn.addEventListener("click", () => void disconnectServer());
  for (const key of TOGGLE_KEYS) {
    el.toggles[key].addEventListener("change", () => void writeToggle(key));
  }
  el.autostart.addEventListener("change", () => void writeAutostart());
  el.mailtoBtn.addEventListener("click", () => void registerMailto());
}

// ---- Drive-sync group --------------------------------------------------------------------

/** @param {unknown} state */
function renderSync(state) {
  if (!state || typeof state !== "object") throw new Error("the shell's answer is not a state");
  const s = /** @type {SyncPublicState} */ (state);
  syncState = s;
  const configured = s.configured === true;
  if (configured) {
    el.syncSummary.textContent = shown(s.localDir);
    el.syncSummary.classList.remove("muted");
    el.syncSetupBtn.textContent = t("change");
    el.syncActions.hidden = false;
    el.syncDisconnect.hidden = false;
    updatePauseButton(s.paused === true);
    renderConflictBadge(s.conflicts);
  } else {
    el.syncSummary.textContent = t("syncNotConfigured");
    el.syncSummary.classList.add("muted");
    el.syncSetupBtn.textContent = t("syncSetup");
    el.syncActions.hidden = true;
    el.syncDisconnect.hidden = true;
    el.syncConflicts.hidden = true;
    el.syncActivity.hidden = true;
    setExpanded(el.syncActivityBtn, false);
    closeOptionsPanel();
  }
  renderSyncStatus(s.status, configured);
}

/** @param {SyncStatus | null | undefined} status @param {boolean} configured */
function renderSyncStatus(status, configured) {
  if (!configured || !status || status.state === "off") {
    clearStatus(el.syncStatusLine);
    return;
  }
  const message = nonEmpty(status.message);
  if (status.state === "error") setStatus(el.syncStatusLine, message, "error");
  else if (status.state === "syncing" || status.state === "paused") setStatus(el.syncStatusLine, message, "info");
  else setStatus(el.syncStatusLine, message, "ok");
}

/** @param {boolean} paused */
function updatePauseButton(paused) {
  el.syncPauseBtn.textContent = t(paused ? "syncResume" : "syncPause");
  el.syncPauseBtn.setAttribute("aria-pressed", String(paused));
}

/** @param {unknown} count */
function renderConflictBadge(count) {
  const n = typeof count === "number" && count > 0 ? Math.trunc(count) : 0;
  showConflictCount(n);
  if (n > 0) void loadConflictList();
  else el.syncConflictsList.replaceChildren();
}

/** @param {number} n */
function showConflictCount(n) {
  el.syncConflictsCount.textContent = String(n);
  el.syncConflicts.hidden = n === 0;
}

async function loadConflictList() {
  try {
    renderConflictItems(asList(await invoke("sync_list_conflicts")));
  } catch {
    // The badge already shows the state's count.
  }
}

/** @param {Conflict[]} list */
function renderConflictItems(list) {
  el.syncConflictsList.replaceChildren(...list.map((conflict) => {
    const item = document.createElement("li");
    item.className = "conflict-item";
    const path = document.createElement("div");
    path.className = "conflict-path";
    path.textContent = nonEmpty(conflict?.path);
    const when = document.createElement("div");
    when.className = "conflict-when";
    when.textContent = relTime(conflict?.detectedMs);
    const actions = document.createElement("div");
    actions.className = "conflict-actions";
    actions.append(conflictButton(conflict?.path, "local", "syncKeepLocal"),
                   conflictButton(conflict?.path, "remote", "syncKeepRemote"),
                   conflictButton(conflict?.path, "both", "syncKeepBoth"));
    item.append(path, when, actions);
    return item;
  }));
}

/** @param {string} path @param {"local" | "remote" | "both"} resolution @param {MsgKey} label */
function conflictButton(path, resolution, label) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = "btn btn-ghost btn-sm";
  btn.textContent = t(label);
  btn.addEventListener("click", () => void resolveConflict(path, resolution, btn));
  return btn;
}

/** @param {string} path @param {"local" | "remote" | "both"} resolution @param {HTMLButtonElement} btn */
async function resolveConflict(path, resolution, btn) {
  const buttons = btn.parentElement ? [...btn.parentElement.querySelectorAll("button")] : [btn];
  for (const b of buttons) b.disabled = true;
  try {
    /** @type {Conflict[]} */
    const rest = asList(await invoke("sync_resolve_conflict", {path, resolution}));
    renderConflictItems(rest);
    showConflictCount(rest.length);
    if (syncState) syncState.conflicts = rest.length;
    if (!el.syncActivity.hidden) void loadActivity();
  } catch (err) {
    for (const b of buttons) b.disabled = false;
    showError(el.syncStatusLine, "syncResolveError", errText(err));
  }
}

function toggleActivity() {
  const show = el.syncActivity.hidden;
  el.syncActivity.hidden = !show;
  setExpanded(el.syncActivityBtn, show);
  if (show) void loadActivity();
}

async function loadActivity() {
  try {
    renderActivity(asList(await invoke("sync_get_activity", {limit: 100})));
  } catch {
    // What was shown stays.
  }
}

/** @param {ActivityEntry[]} log newest first */
function renderActivity(log) {
  el.syncActivityEmpty.hidden = log.length !== 0;
  el.syncActivityList.replaceChildren(...log.map((entry) => {
    const item = document.createElement("li");
    item.className = "activity-item";
    const {symbol, style} = activityIcon(entry?.kind);
    const icon = document.createElement("span");
    icon.className = `activity-icon ${style}`;
    icon.setAttribute("aria-hidden", "true");
    icon.textContent = symbol;
    const text = document.createElement("span");
    text.className = "activity-path";
    text.textContent = nonEmpty(entry?.path) || nonEmpty(entry?.detail) || nonEmpty(entry?.kind);
    text.title = text.textContent;
    const time = document.createElement("span");
    time.className = "activity-time";
    time.textContent = relTime(entry?.tsMs);
    item.append(icon, text, time);
    return item;
  }));
}

/** @param {unknown} kind @returns {{symbol: string, style: string}} */
function activityIcon(kind) {
  switch (kind) {
    case "upload": return {symbol: "↑", style: "up"};
    case "download": return {symbol: "↓", style: "down"};
    case "deleteLocal":
    case "deleteRemote": return {symbol: "×", style: "del"};
    case "mkdirLocal":
    case "mkdirRemote": return {symbol: "+", style: "del"};
    case "conflict": return {symbol: "⚠", style: "warn"};
    case "error": return {symbol: "!", style: "err"};
    case "resolveKeepLocal":
    case "resolveKeepRemote":
    case "resolveKeepBoth": return {symbol: "✓", style: "down"};
    default: return {symbol: "•", style: "del"};
  }
}

/** @param {unknown} value @param {number} fallback @returns {number} */
function numberOr(value, fallback) {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : fallback;
}

function openOptionsPanel() {
  closeSyncPanel();
  el.syncOptionsPanel.hidden = false;
  setExpanded(el.syncOptionsBtn, true);
  if (syncState) {
    setSelectValue(el.syncInterval, numberOr(syncState.intervalMs, 30000));
    el.syncExcludes.value = Array.isArray(syncState.excludes) ? syncState.excludes.join("\n") : "";
    el.syncUpLimit.value = String(numberOr(syncState.uploadLimitKbps, 0));
    el.syncDownLimit.value = String(numberOr(syncState.downloadLimitKbps, 0));
  }
  clearStatus(el.syncOptionsStatus);
}

function closeOptionsPanel() {
  el.syncOptionsPanel.hidden = true;
  setExpanded(el.syncOptionsBtn, false);
  clearStatus(el.syncOptionsStatus);
}

/**
 * Selects the interval; one set outside the page (a hand-edited file) gets an option of
 * its own, labelled in seconds.
 * @param {HTMLSelectElement} sel @param {number} value
 */
function setSelectValue(sel, value) {
  const text = String(value);
  if (![...sel.options].some((option) => option.value === text)) {
    const option = document.createElement("option");
    option.value = text;
    option.textContent = `${Math.round(value / 1000)}s`;
    sel.append(option);
  }
  sel.value = text;
}

/** @param {HTMLInputElement} input @returns {number} whole KB/s, at least 0 */
function limitOf(input) {
  const n = Number(input.value);
  return Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0;
}

async function submitOptions() {
  if (el.syncOptionsSave.disabled) return;
  const args = {
    intervalMs: numberOr(Number(el.syncInterval.value), 30000),
    excludes: el.syncExcludes.value.split("\n").map((line) => line.trim()).filter((line) => line !== ""),
    uploadLimitKbps: limitOf(el.syncUpLimit),
    downloadLimitKbps: limitOf(el.syncDownLimit),
  };
  el.syncOptionsSave.disabled = true;
  try {
    renderSync(await invoke("sync_set_options", args));
    setStatus(el.syncOptionsStatus, t("syncOptionsSaved"), "ok");
    await delay(600);
    closeOptionsPanel();
  } catch (err) {
    showError(el.syncOptionsStatus, "syncOptionsError", errText(err));
  } finally {
    el.syncOptionsSave.disabled = false;
  }
}

async function refreshSyncData() {
  try {
    renderSync(await invoke("sync_get_state"));
  } catch {
    return;  // the last rendered state stays
  }
  if (!el.syncActivity.hidden) await loadActivity();
}

function openSyncPanel() {
  closeOptionsPanel();
  el.syncPanel.hidden = false;
  setExpanded(el.syncSetupBtn, true);
  el.syncServer.value = nonEmpty(syncState?.serverUrl) || currentServer || "";
  el.syncEmail.value = nonEmpty(syncState?.email);
  el.syncDir.value = nonEmpty(syncState?.localDir);
  el.syncRemoteBase.value = nonEmpty(syncState?.remoteBase);
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
  (syncState?.configured === true ? el.syncDir : el.syncServer).focus();
}

function closeSyncPanel() {
  el.syncPanel.hidden = true;
  setExpanded(el.syncSetupBtn, false);
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
}

async function submitSync() {
  if (el.syncConnect.disabled) return;
  /** @type {Record<string, string>} */
  const args = {
    serverUrl: el.syncServer.value.trim(),
    email: el.syncEmail.value.trim(),
    localDir: el.syncDir.value.trim(),
    remoteBase: el.syncRemoteBase.value.trim(),
  };
  // An empty field keeps the stored password.
  if (el.syncPassword.value !== "") args.password = el.syncPassword.value;
  setConnectBusy(el.syncConnect, true, "syncConnect");
  setStatus(el.syncFormStatus, t("connecting"), "info");
  try {
    renderSync(await invoke("sync_set_config", args));
    closeSyncPanel();
  } catch (err) {
    showError(el.syncFormStatus, "syncConnectError", errText(err));
    setConnectBusy(el.syncConnect, false, "syncConnect");
  }
}

async function stopSyncing() {
  el.syncDisconnect.disabled = true;
  try {
    renderSync(await invoke("sync_disconnect"));
    closeSyncPanel();
  } catch (err) {
    showError(el.syncFormStatus, "saveError", errText(err));
  } finally {
    el.syncDisconnect.disabled = false;
  }
}

async function togglePause() {
  if (!syncState) return;
  const wanted = syncState.paused !== true;
  el.syncPauseBtn.disabled = true;
  try {
    renderSync(await invoke("sync_set_paused", {paused: wanted}));
  } catch (err) {
    showError(el.syncStatusLine, "syncConnectError", errText(err));
  } finally {
    el.syncPauseBtn.disabled = false;
  }
}

/** @param {OrvixEvent<SyncStatus>} event */
function onSyncStatus(event) {
  const status = event.payload;
  if (syncState) {
    syncState.status = status;
    renderSyncStatus(status, syncState.configured === true);
  }
  // A pass ended, failed, or the sync was paused: its results are worth reading.
  const state = status?.state;
  if (state === "idle" || state === "error" || state === "paused") void refreshSyncData();
}

function bindSync() {
  el.syncSetupBtn.addEventListener("click", () => {
    if (el.syncPanel.hidden) openSyncPanel();
    else closeSyncPanel();
  });
  el.syncCancel.addEventListener("click", closeSyncPanel);
  el.syncForm.addEventListener("submit", (event) => {
    event.preventDefault();
    void submitSync();
  });
  el.syncDisconnect.addEventListener("click", () => void stopSyncing());
  el.syncNowBtn.addEventListener("click", () => {
    invoke("sync_now").catch((err) => {
      showError(el.syncStatusLine, "syncConnectError", errText(err));
    });
  });
  el.syncPauseBtn.addEventListener("click", () => void togglePause());
  el.syncOpenBtn.addEventListener("click", () => {
    invoke("sync_open_folder").catch(() => {});
  });
  el.syncOptionsBtn.addEventListener("click", () => {
    if (el.syncOptionsPanel.hidden) openOptionsPanel();
    else closeOptionsPanel();
  });
  el.syncOptionsCancel.addEventListener("click", closeOptionsPanel);
  el.syncOptionsForm.addEventListener("submit", (event) => {
    event.preventDefault();
    void submitOptions();
  });
  el.syncActivityBtn.addEventListener("click", toggleActivity);
  const bridge = window.__ORVIX_BRIDGE__;
  if (bridge) bridge.listen("sync:status", onSyncStatus).catch(() => {});
}

// ---- Routing and start-up ----------------------------------------------------------------

// Only the exact fragment "#settings" names the settings view; nothing else in the address
// steers the page.
function route() {
  const view = location.hash === "#settings" ? "settings" : "setup";
  document.body.dataset.view = view;
  el.viewSetup.hidden = view !== "setup";
  el.viewSettings.hidden = view !== "settings";
  if (view === "settings") void loadSettings();
  else el.serverInput.focus();
}

applyI18n();
bindSetup();
bindSettings();
bindSync();
window.addEventListener("hashchange", route);
route();
