// The English source catalogue: every text the page shows, exactly as the launcher writes it.
// English is also the fallback for any language without a catalogue of its own.
// A text holds placeholders as {name}; the caller fills them in. Every other catalogue has
// exactly these keys, with the same placeholders (tests/page/i18n.test.ts checks).
const en = {
  // Sidebar
  "nav.label": "Main navigation",
  "nav.launcher": "Launcher",
  "nav.home": "Home",
  "nav.instances": "Instances",
  "nav.serverList": "Server List",
  "nav.playerSearch": "Player Search",
  "nav.settings": "Settings",

  // Page-wide error display; the error's own text is not translated.
  "app.error": "Error: {error}",

  // Not-found view
  "notFound.heading": "Error",
  "notFound.text": "We couldn't find what you were looking for!",
  "notFound.home": "Go Back Home",

  // Home
  "home.welcome": "Welcome",
  "home.lastPlayed": "You last played...",
  "home.playMore": "Why not play some more?",
  "home.lonely": "It's looking a little lonely here...",
  "home.noInstances": "It looks like you have no Instances...",
  "home.addInstance": "Add Instance",
  "home.playersOnline": "There are currently {count} players online.",
  "home.playersCounting": "Counting the players online...",
  "home.playersUnavailable": "Player count unavailable: the server list could not be reached.",

  // Instances view and cards
  "instances.heading": "Instances",
  "instances.add": "Add Instance",
  "instances.delete": "Delete Instance",
  "instances.import": "Import Instance",
  "instances.empty": "No instances yet. Add one, or import a game folder you already have.",
  "version.recommended": "{version} (Recommended)",
  "version.noCustomMaps": "{version} (No Custom Maps)",

  // Create dialog
  "create.heading": "Create Instance",
  "create.name": "Name:",
  "create.version": "Version:",
  "create.note": "Note: You cannot change instance name after creating it.",
  "create.submit": "Create Instance",
  "name.exists": "Instance already exists!",
  "name.empty": "Instance name cannot be empty!",
  "name.dots": 'Instance name cannot be "." or ".."!',
  "name.slash": 'Instance name cannot contain "/"!',
  "name.nul": "Instance name cannot contain a null character!",

  // Import dialog
  "import.heading": "Import Instance",
  "import.path": "Instance Path:",
  "import.choose": "Choose a folder…",
  "import.invalidPath": "Invalid Instance Path",
  "import.duplicate": "An instance with this name already exists!",
  "import.version": "Version:",
  "import.freeWeekend": "Is Free Weekend:",
  "import.submit": "Import Instance",

  // Progress dialog
  "progress.downloading": "Downloading...",
  "progress.extracting": "Extracting...",
  "progress.connecting": "Connecting...",
  "progress.label": "Download progress",
  "progress.failed": "Download failed",
  "progress.notCreated": "Instance not created",
  "progress.settingsNotLoaded": "Settings not loaded",
  "progress.retry": "Retry",
  "progress.close": "Close",
  "speed.rate": "{rate} MB/s",
  "speed.underAMinute": "less than a minute left",
  "speed.minutes": "about {minutes} min left",
  "speed.hours": "about {hours} h left",
  "speed.hoursMinutes": "about {hours} h {minutes} min left",

  // Settings view
  "settings.heading": "Settings",
  "settings.instances": "Instances",
  "settings.installLocation": "Install location: {path}",
  "settings.noteLine1": "Changing Instance Location does not",
  "settings.noteLine2": "get rid of old Instance folders",
  "settings.openInstancesFolder": "Open Instances Folder",
  "settings.settings": "Settings",
  "settings.openSettingsFolder": "Open Settings Folder",

  // Questions before losing work
  "location.heading": "Change the install location?",
  "location.leavingOne": "1 instance will leave the list.",
  "location.leavingMany": "{count} instances will leave the list.",
  "location.foldersStay": "Their folders stay on disk where they are; new instances go to:",
  "location.cancel": "Cancel",
  "location.change": "Change Location",
  "quit.heading": "A download is still running",
  "quit.text": "Quitting now stops it. What has been downloaded so far stays on disk, but the new instance is not added to the list.",
  "quit.keepOpen": "Keep Launcher Open",
  "quit.quit": "Quit Anyway",

  // Server list
  "servers.heading": "Server List",
  "servers.tabs": "Servers",
  "servers.freeWeekend": "Free Weekend",
  "servers.vanilla": "Vanilla",
  "servers.players": "Players:",
  "servers.gameMode": "Game Mode:",
  "servers.version": "Version:",
  "servers.tps": "{tps} TPS",
  "servers.latency": "{latency} ms",
  "servers.notAList": "The server list answer is not a list of servers",
  "gameType.race": "Race",
  "gameType.round": "Round",
  "gameType.world": "World",
  "gameType.eliminator": "Eliminator",
  "gameType.coop": "Co-op",
  "gameType.versus": "Versus",

  // Player search
  "players.heading": "Player Search",
  "players.phoneNumber": "Phone Number: {value}",
  "players.gameId": "Game ID: {value}",
  "players.steamId": "Steam ID: {value}",
  "players.firstSeen": "First seen: {value}",
  "players.lastSeen": "Last seen: {value}",
  "players.unknownTime": "unknown",
  "players.input": "Input:",
  "players.search": "Search",
  // Games: running, stopping, time played, notices
  "games.running": "Running",
  "games.runningCount": "Running ({count})",
  "games.stop": "Stop",
  "games.stopLabel": "Stop {name}",
  "games.showLog": "Show log",
  "games.playedLessThanMinute": "Played less than a minute",
  "games.playedMinutes": "Played {minutes} min",
  "games.playedHours": "Played {hours} h",
  "games.playedHoursMinutes": "Played {hours} h {minutes} min",
  "games.couldNotStart": "Could not start {name}",
  "games.endedWithStatus": "{name} ended with exit status {code}",
  "games.endedBySignal": "{name} ended with signal {signal} ({number})",
  "games.endedBySignalNumber": "{name} ended with signal {number}",
  "games.endedUnknown": "{name} ended",
  "games.lastLines": "Last lines of its output:",
  "games.noOutput": "It wrote no output.",
  "games.couldNotShowLog": "Could not show the log of {name}",
  "notices.label": "Notices",
  "notices.dismiss": "Dismiss",
  "notices.dismissLabel": "Dismiss: {title}",
} as const;

export type MessageKey = keyof typeof en;
export default en;
