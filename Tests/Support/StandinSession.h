// A session against the stand-in web service on loopback: the stand-in, the session's
// credential store and, when asked, its object store, moments cache and baby store. The
// screens' fixtures and the shell's build on it; a test adds its accounts to `web` and
// signs in as one of them; a test may give the session an HTTP client of its own. No Qt: what the main thread may not count as a screen's wait
// (starting, signing in, ending) the fixture wraps itself.
#pragma once

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Standin/WebService/StandinWebService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kvtest {

class StandinSession {
protected:
    // Starts the stand-in and makes the session over it (not signed in) with `defaults`,
    // its credentials under `root` and, with `withStores`, the object store
    // "fixture-store.sqlite" under `root` (apart from the application's), the moments
    // cache and the baby store. The baby store is made either way, for the screens.
    void startSession(const std::filesystem::path& root, platform::UserDefaults& defaults)
    {
        ASSERT_TRUE(web.start());
        credentials = std::make_unique<platform::FileCredentialStore>(root / "Private" / "credentials.plist");
        sessionDefaults = &defaults;
        babies = std::make_unique<kv::model::BabyInfoManager>();
        if (withStores) {
            auto opened = platform::ObjectStore::open(root / "fixture-store.sqlite", kv::model::kinderviewModel());
            ASSERT_TRUE(opened.store) << opened.status.message;
            store = opened.store;
            topics = std::make_unique<kv::model::TopicInfoManager>(store);
        }
        makeSession();
    }

    // The application starts again over what the last run left: the session ends, and a
    // new one is made over the same settings, credentials and stores, with `http` as it is
    // now (its pending moments went with the old one).
    void restartSession()
    {
        session.reset();
        platform::MainQueue::runUntilIdle();
        if (topics)
            topics->setMemCacheArray({});
        makeSession();
    }

    // The session, then what it used, then the stand-in.
    void endSession()
    {
        session.reset();
        platform::MainQueue::runUntilIdle();
        topics.reset();
        store.reset();
        web.stop();
    }

    void makeSession()
    {
        kv::MyCameraUser::Environment env;
        env.defaults = sessionDefaults;
        env.credentials = credentials.get();
        env.redirectAddress = web.redirectUrl();
        env.deviceIdentifier = [id = deviceIdentifier] { return id; };
        env.http = http;
        env.lessons = lessons; // the test's own, not the process's
        if (withStores) {
            env.babyStore = babies.get();
            env.store = store;
            env.topics = topics.get();
        }
        session = std::make_unique<kv::MyCameraUser>(std::move(env));
    }

    // Set before startSession: what the session says the phone is, and whether it keeps
    // an object store, a moments cache and the baby store.
    std::string deviceIdentifier = "DEV-TEST";
    bool withStores = false;
    // The session's HTTP client (one that holds a reply, say); null: libcurl's.
    std::shared_ptr<const platform::HttpClient> http;
    // What the session's writes learn of a slow service; a session made again learns on.
    std::shared_ptr<kv::WriteLine::Lessons> lessons = std::make_shared<kv::WriteLine::Lessons>();

    standin::WebService web;
    platform::UserDefaults* sessionDefaults = nullptr;
    std::unique_ptr<platform::FileCredentialStore> credentials;
    std::shared_ptr<platform::ObjectStore> store;
    std::unique_ptr<kv::model::TopicInfoManager> topics;
    std::unique_ptr<kv::model::BabyInfoManager> babies;
    std::unique_ptr<kv::MyCameraUser> session;
};

} // namespace kvtest
