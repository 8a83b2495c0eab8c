// Loaded by the reference page with ?home=1&homeKey=<word> (the page itself
// then watches the answers it gets, see app.js): reports the cookies,
// localStorage items and IndexedDB records that earlier pages left
// ("home-found"), then stores its own of each under that word, with text that
// is not ASCII ("home-written"), so a test can check what lasts from one start
// of the plug-in to the next.
(function () {
  "use strict";

  var app = window.VarnelApp;
  if (!app) {
    return;
  }

  var key = new URLSearchParams(location.search).get("homeKey");
  if (!key || !/^[A-Za-z0-9-]{1,40}$/.test(key)) {
    return;
  }
  var prefix = "varnel-home-";
  var name = prefix + key;
  var value = key + " · café Ærø 日本語 한국어 🎛️😀";
  var oneYear = 365 * 24 * 3600;

  function messageOf(error) {
    return String((error && (error.message || error.name)) || error);
  }

  function readCookies() {
    var found = {};
    document.cookie.split(";").forEach(function (part) {
      var eq = part.indexOf("=");
      var cookieName = part.slice(0, eq).trim();
      if (eq > 0 && cookieName.indexOf(prefix) === 0) {
        found[cookieName] = decodeURIComponent(part.slice(eq + 1).trim());
      }
    });
    return found;
  }

  function readLocalStorage() {
    var found = {};
    for (var i = 0; i < localStorage.length; i += 1) {
      var itemName = localStorage.key(i);
      if (itemName.indexOf(prefix) === 0) {
        found[itemName] = localStorage.getItem(itemName);
      }
    }
    return found;
  }

  function request(idbRequest) {
    return new Promise(function (resolve, reject) {
      idbRequest.onsuccess = function () { resolve(idbRequest.result); };
      idbRequest.onerror = function () { reject(idbRequest.error); };
    });
  }

  function openDatabase() {
    var opening = indexedDB.open("varnel-home", 1);
    opening.onupgradeneeded = function () {
      opening.result.createObjectStore("records");
    };
    return request(opening);
  }

  function readIndexedDb(db) {
    var store = db.transaction("records", "readonly").objectStore("records");
    return Promise.all([request(store.getAllKeys()), request(store.getAll())]).then(function (both) {
      var found = {};
      both[0].forEach(function (recordKey, i) {
        found[recordKey] = both[1][i];
      });
      return found;
    });
  }

  function writeIndexedDb(db) {
    return new Promise(function (resolve, reject) {
      var transaction = db.transaction("records", "readwrite");
      transaction.objectStore("records").put({ value: value, at: Date.now() }, name);
      transaction.oncomplete = function () { resolve(); };
      transaction.onerror = transaction.onabort = function () { reject(transaction.error); };
    });
  }

  // Each store is read and written on its own, so one that fails does not hide the others.
  function attempt(errors, store, work) {
    return Promise.resolve().then(work).catch(function (error) {
      errors[store] = messageOf(error);
      return null;
    });
  }

  var readErrors = {};
  var writeErrors = {};
  var found = {};
  var database = attempt(readErrors, "indexedDB", openDatabase);
  Promise.all([
    attempt(readErrors, "cookie", function () { found.cookies = readCookies(); }),
    attempt(readErrors, "localStorage", function () { found.localStorage = readLocalStorage(); }),
    database.then(function (db) {
      return db && attempt(readErrors, "indexedDB", function () {
        return readIndexedDb(db).then(function (records) { found.indexedDB = records; });
      });
    }),
  ]).then(function () {
    app.report("home-found", { key: key, found: found, errors: readErrors });
    return Promise.all([
      attempt(writeErrors, "cookie", function () {
        document.cookie = name + "=" + encodeURIComponent(value) + "; max-age=" + oneYear + "; path=/; samesite=lax";
      }),
      attempt(writeErrors, "localStorage", function () { localStorage.setItem(name, value); }),
      database.then(function (db) {
        return db ? attempt(writeErrors, "indexedDB", function () { return writeIndexedDb(db); }) : null;
      }),
    ]);
  }).then(function () {
    app.report("home-written", { key: key, name: name, value: value, errors: writeErrors });
  });
})();
