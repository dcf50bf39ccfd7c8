<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bn">
<context>
    <name>AccessMode</name>
    <message>
        <source>View Only</source>
        <translation>শুধু দেখা</translation>
    </message>
    <message>
        <source>Guide</source>
        <translation>গাইড</translation>
    </message>
    <message>
        <source>Full Control</source>
        <translation>সম্পূর্ণ নিয়ন্ত্রণ</translation>
    </message>
</context>
<context>
    <name>AccessibilityDisclosure</name>
    <message>
        <source>The Accessibility service is off, so Full Control isn't available. Choose another access level.</source>
        <translation>Accessibility সার্ভিস বন্ধ আছে, তাই সম্পূর্ণ নিয়ন্ত্রণ দেওয়া যাবে না। অন্য একটি অ্যাক্সেস লেভেল বেছে নিন।</translation>
    </message>
</context>
<context>
    <name>AnnotationToolButton</name>
    <message>
        <source>Annotation tool</source>
        <translation>টীকা টুল</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>বন্ধ</translation>
    </message>
    <message>
        <source>Arrow</source>
        <translation>তীর</translation>
    </message>
    <message>
        <source>Circle</source>
        <translation>বৃত্ত</translation>
    </message>
    <message>
        <source>Highlight</source>
        <translation>হাইলাইট</translation>
    </message>
</context>
<context>
    <name>ConsentDialog</name>
    <message>
        <source>Incoming connection request</source>
        <translation>সংযোগের অনুরোধ এসেছে</translation>
    </message>
    <message>
        <source>A controller wants to connect to this device. Choose what to allow:</source>
        <translation>একজন কন্ট্রোলার এই ডিভাইসে সংযোগ করতে চান। কী করতে দেবেন, বেছে নিন:</translation>
    </message>
    <message>
        <source>View Only</source>
        <translation>শুধু দেখা</translation>
    </message>
    <message>
        <source>Controller can see your screen only.</source>
        <translation>কন্ট্রোলার শুধু আপনার স্ক্রিন দেখতে পারবেন।</translation>
    </message>
    <message>
        <source>Guide</source>
        <translation>গাইড</translation>
    </message>
    <message>
        <source>Controller can see your screen and point, but cannot click or type.</source>
        <translation>কন্ট্রোলার আপনার স্ক্রিন দেখতে ও দেখিয়ে দিতে পারবেন, কিন্তু ক্লিক বা টাইপ করতে পারবেন না।</translation>
    </message>
    <message>
        <source>Full Control</source>
        <translation>সম্পূর্ণ নিয়ন্ত্রণ</translation>
    </message>
    <message>
        <source>Controller can see your screen and fully control mouse/keyboard.</source>
        <translation>কন্ট্রোলার আপনার স্ক্রিন দেখতে এবং মাউস/কীবোর্ড পুরোপুরি নিয়ন্ত্রণ করতে পারবেন।</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>প্রত্যাখ্যান করুন</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>অনুমতি দিন</translation>
    </message>
</context>
<context>
    <name>ControllerScreen</name>
    <message>
        <source>Connect to a device</source>
        <translation>কোনো ডিভাইসে সংযোগ করুন</translation>
    </message>
    <message>
        <source>Session code</source>
        <translation>সেশন কোড</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>সংযোগ করুন</translation>
    </message>
    <message>
        <source>Scan QR code</source>
        <translation>QR কোড স্ক্যান করুন</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল করুন</translation>
    </message>
    <message>
        <source>Connecting to host…</source>
        <translation>হোস্টের সাথে সংযোগ করা হচ্ছে…</translation>
    </message>
    <message>
        <source>Waiting for the host to accept…</source>
        <translation>হোস্টের অনুমতির অপেক্ষায়…</translation>
    </message>
    <message>
        <source>Establishing secure connection…</source>
        <translation>নিরাপদ সংযোগ তৈরি করা হচ্ছে…</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>সংযুক্ত হয়েছে।</translation>
    </message>
    <message>
        <source>Session ended.</source>
        <translation>সেশন শেষ হয়েছে।</translation>
    </message>
    <message>
        <source>Connection error.</source>
        <translation>সংযোগে ত্রুটি হয়েছে।</translation>
    </message>
    <message>
        <source>Connection failed.</source>
        <translation>সংযোগ ব্যর্থ হয়েছে।</translation>
    </message>
    <message>
        <source>Couldn't connect to the other device. Check the internet on both devices and try again.</source>
        <translation>অন্য ডিভাইসের সাথে সংযোগ করা যায়নি। দুই ডিভাইসেই ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।</translation>
    </message>
    <message>
        <source>The other device didn't answer the request in time.</source>
        <translation>অন্য ডিভাইসটি সময়মতো অনুরোধের উত্তর দেয়নি।</translation>
    </message>
    <message>
        <source>Too many PIN attempts. Ask the other person to start again.</source>
        <translation>অনেকবার PIN দেওয়ার চেষ্টা হয়েছে। অন্যজনকে আবার শুরু করতে বলুন।</translation>
    </message>
    <message>
        <source>Find on this network</source>
        <translation>এই নেটওয়ার্কে খুঁজুন</translation>
    </message>
    <message>
        <source>Wake a sleeping device (LAN only)</source>
        <translation>ঘুমন্ত ডিভাইস জাগান (শুধু LAN)</translation>
    </message>
</context>
<context>
    <name>DeveloperCredit</name>
    <message>
        <source>Developed by Velkarro</source>
        <translation>Velkarro-র তৈরি</translation>
    </message>
</context>
<context>
    <name>DeviceActivityScreen</name>
    <message>
        <source>No sessions recorded yet.</source>
        <translation>এখনও কোনো সেশনের রেকর্ড নেই।</translation>
    </message>
    <message>
        <source>As host</source>
        <translation>হোস্ট হিসেবে</translation>
    </message>
    <message>
        <source>As controller</source>
        <translation>কন্ট্রোলার হিসেবে</translation>
    </message>
    <message>
        <source>in progress</source>
        <translation>চলছে</translation>
    </message>
</context>
<context>
    <name>DeviceCard</name>
    <message>
        <source>Online</source>
        <translation>অনলাইন</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>অফলাইন</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>যাচাই করা হচ্ছে…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>মুছুন</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>কার্যকলাপের লগ</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>সংযোগ করুন</translation>
    </message>
</context>
<context>
    <name>DeviceCodeTiles</name>
    <message>
        <source>Stays the same every time you share this device. Anyone who has it can only ask to connect; you approve every time.</source>
        <translation>আপনি যতবার এই ডিভাইস শেয়ার করবেন, কোডটি একই থাকবে। কোডটি যার কাছে আছে তিনি শুধু সংযোগের অনুরোধ করতে পারবেন; প্রতিবার আপনিই অনুমোদন দেবেন।</translation>
    </message>
    <message>
        <source>Get a new code</source>
        <translation>নতুন কোড নিন</translation>
    </message>
    <message>
        <source>If someone you no longer trust has your code</source>
        <translation>যাকে আর বিশ্বাস করেন না তার কাছে যদি আপনার কোড থাকে</translation>
    </message>
    <message>
        <source>Get a new code?</source>
        <translation>নতুন কোড নেবেন?</translation>
    </message>
    <message>
        <source>Your current code will stop working for this device. Anyone who saved it will need the new one.</source>
        <translation>এই ডিভাইসের বর্তমান কোডটি আর কাজ করবে না। যারা এটি সংরক্ষণ করেছেন, তাদের নতুন কোডটি লাগবে।</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল</translation>
    </message>
    <message>
        <source>Get new code</source>
        <translation>নতুন কোড নিন</translation>
    </message>
    <message>
        <source>Your new code is %1</source>
        <translation>আপনার নতুন কোড %1</translation>
    </message>
</context>
<context>
    <name>FileOfferDialog</name>
    <message>
        <source>Receive a file?</source>
        <translation>ফাইল গ্রহণ করবেন?</translation>
    </message>
    <message>
        <source>The other device wants to send you </source>
        <translation>অন্য ডিভাইসটি আপনাকে পাঠাতে চায় </translation>
    </message>
    <message>
        <source>Only accept files you expect. It will be saved in: </source>
        <translation>শুধু প্রত্যাশিত ফাইলই গ্রহণ করুন। এটি সংরক্ষিত হবে: </translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>প্রত্যাখ্যান</translation>
    </message>
    <message>
        <source>Receive</source>
        <translation>গ্রহণ করুন</translation>
    </message>
</context>
<context>
    <name>HomeScreen</name>
    <message>
        <source>Share my device</source>
        <translation>আমার ডিভাইস শেয়ার করুন</translation>
    </message>
    <message>
        <source>Connect to another device</source>
        <translation>অন্য ডিভাইসে সংযোগ করুন</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>সেটিংস</translation>
    </message>
</context>
<context>
    <name>HostModeToolbar</name>
    <message>
        <source>View Only</source>
        <translation>শুধু দেখা</translation>
    </message>
    <message>
        <source>Guide</source>
        <translation>গাইড</translation>
    </message>
    <message>
        <source>Full Control</source>
        <translation>সম্পূর্ণ নিয়ন্ত্রণ</translation>
    </message>
</context>
<context>
    <name>HostScreen</name>
    <message>
        <source>Starting…</source>
        <translation>শুরু হচ্ছে…</translation>
    </message>
    <message>
        <source>Waiting for a controller to connect…</source>
        <translation>কন্ট্রোলারের সংযোগের অপেক্ষায় আছে…</translation>
    </message>
    <message>
        <source>Controller connected — review the request.</source>
        <translation>কন্ট্রোলার সংযুক্ত হয়েছে — অনুরোধটি দেখে নিন।</translation>
    </message>
    <message>
        <source>Establishing secure connection…</source>
        <translation>নিরাপদ সংযোগ তৈরি হচ্ছে…</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>সংযুক্ত।</translation>
    </message>
    <message>
        <source>Session ended.</source>
        <translation>সেশন শেষ হয়েছে।</translation>
    </message>
    <message>
        <source>Connection error.</source>
        <translation>সংযোগে সমস্যা হয়েছে।</translation>
    </message>
    <message>
        <source>Share this device</source>
        <translation>এই ডিভাইস শেয়ার করুন</translation>
    </message>
    <message>
        <source>Stop sharing</source>
        <translation>শেয়ার করা বন্ধ করুন</translation>
    </message>
    <message>
        <source>This device was trusted with an older version. Approve it once more and tap "Trust this device" again to keep skipping the question.</source>
        <translation>এই ডিভাইসটিকে অ্যাপের পুরোনো সংস্করণে বিশ্বস্ত করা হয়েছিল। প্রশ্ন ছাড়াই সংযোগ পেতে আরেকবার অনুমোদন দিন এবং আবার "Trust this device" চাপুন।</translation>
    </message>
</context>
<context>
    <name>LanDiscoverySheet</name>
    <message>
        <source>Devices on this network</source>
        <translation>এই নেটওয়ার্কের ডিভাইসগুলো</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>খোঁজা হচ্ছে…</translation>
    </message>
    <message>
        <source>Searching the local network isn't available on this device: its network discovery service isn't running. You can still connect with the code.</source>
        <translation>এই ডিভাইসে লোকাল নেটওয়ার্কে খোঁজা যাচ্ছে না: এর নেটওয়ার্ক খোঁজার সার্ভিস চালু নেই। আপনি এখনও কোড দিয়ে সংযোগ করতে পারেন।</translation>
    </message>
</context>
<context>
    <name>LinkOpener</name>
    <message>
        <source>No app on this device could open %1</source>
        <translation>এই ডিভাইসের কোনো অ্যাপ %1 খুলতে পারেনি</translation>
    </message>
</context>
<context>
    <name>MonitorPicker</name>
    <message>
        <source>Monitor %1</source>
        <translation>মনিটর %1</translation>
    </message>
    <message>
        <source>primary</source>
        <translation>প্রধান</translation>
    </message>
</context>
<context>
    <name>PinChallengeHostDialog</name>
    <message>
        <source>Verify with a PIN</source>
        <translation>PIN দিয়ে যাচাই করুন</translation>
    </message>
    <message>
        <source>Full Control needs a second check. Tell the controller this PIN:</source>
        <translation>সম্পূর্ণ নিয়ন্ত্রণের জন্য আরেকটি যাচাই দরকার। কন্ট্রোলারকে এই PIN বলুন:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল করুন</translation>
    </message>
    <message>
        <source>Wrong PIN. %1 more tries, then the request is refused.</source>
        <translation>ভুল PIN। আর %1 বার চেষ্টা করা যাবে, তারপর অনুরোধটি প্রত্যাখ্যান করা হবে।</translation>
    </message>
    <message>
        <source>Too many wrong PINs — Full Control was not given.</source>
        <translation>অনেকবার ভুল PIN দেওয়া হয়েছে — সম্পূর্ণ নিয়ন্ত্রণ দেওয়া হয়নি।</translation>
    </message>
</context>
<context>
    <name>PinEntryDialog</name>
    <message>
        <source>Enter the PIN</source>
        <translation>PIN লিখুন</translation>
    </message>
    <message>
        <source>PIN shown on the host's screen</source>
        <translation>হোস্টের স্ক্রিনে দেখানো PIN</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল করুন</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>জমা দিন</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyScreen</name>
    <message>
        <source>Privacy policy</source>
        <translation>গোপনীয়তা নীতি</translation>
    </message>
    <message>
        <source>Quorvel has no accounts, no ads, no analytics and no tracking.</source>
        <translation>Quorvel-এ কোনো অ্যাকাউন্ট, বিজ্ঞাপন, অ্যানালিটিক্স বা ট্র্যাকিং নেই।</translation>
    </message>
    <message>
        <source>Your screen, input, files, clipboard, chat and voice go directly between the two devices in a session, encrypted by WebRTC. If a direct connection is impossible, the encrypted traffic passes through a relay server that cannot read it. Nothing is stored on a server.</source>
        <translation>সেশনে আপনার স্ক্রিন, ইনপুট, ফাইল, ক্লিপবোর্ড, চ্যাট ও কণ্ঠস্বর WebRTC-তে এনক্রিপ্ট হয়ে সরাসরি দুই ডিভাইসের মধ্যে যায়। সরাসরি সংযোগ সম্ভব না হলে এনক্রিপ্ট করা ট্রাফিক এমন একটি রিলে সার্ভারের মধ্য দিয়ে যায় যা তা পড়তে পারে না। সার্ভারে কিছুই সংরক্ষণ করা হয় না।</translation>
    </message>
    <message>
        <source>To connect two devices, the signaling server briefly handles the session code, each side's role, a random install ID, the access level and connection-setup data (which includes IP addresses). To keep your permanent code yours, it stores the code with a one-way fingerprint of a random app key, deleted after 90 days unused. It keeps only short operational logs.</source>
        <translation>দুটি ডিভাইস যুক্ত করতে সিগন্যালিং সার্ভার অল্প সময়ের জন্য সেশন কোড, প্রতিটি পক্ষের ভূমিকা, একটি র‍্যান্ডম ইনস্টল আইডি, অ্যাক্সেস লেভেল ও সংযোগ স্থাপনের ডেটা (যার মধ্যে IP ঠিকানা আছে) ব্যবহার করে। আপনার স্থায়ী কোড যেন আপনারই থাকে, সে জন্য এটি কোডটি একটি র‍্যান্ডম অ্যাপ কী-এর একমুখী ফিঙ্গারপ্রিন্টসহ রাখে, যা ৯০ দিন ব্যবহার না হলে মুছে যায়। এটি শুধু সংক্ষিপ্ত পরিচালন লগ রাখে।</translation>
    </message>
    <message>
        <source>Settings, trusted devices, saved hosts, the activity log and recordings stay on this device and are excluded from cloud backup. You can delete them in Settings.</source>
        <translation>সেটিংস, বিশ্বস্ত ডিভাইস, সংরক্ষিত হোস্ট, কার্যকলাপের লগ ও রেকর্ডিং এই ডিভাইসেই থাকে এবং ক্লাউড ব্যাকআপে যায় না। সেটিংস থেকে এগুলো মুছতে পারবেন।</translation>
    </message>
    <message>
        <source>Nobody can see or control this device unless you accept a request, and only at the access level you choose. Full Control always needs your approval and, from untrusted devices, a PIN.</source>
        <translation>আপনি অনুরোধ গ্রহণ না করলে কেউ এই ডিভাইস দেখতে বা নিয়ন্ত্রণ করতে পারে না, আর পারলেও শুধু আপনার বেছে নেওয়া অ্যাক্সেস লেভেলে। সম্পূর্ণ নিয়ন্ত্রণের জন্য সবসময় আপনার অনুমোদন লাগে, আর অবিশ্বস্ত ডিভাইস থেকে একটি PIN-ও লাগে।</translation>
    </message>
    <message>
        <source>Camera is used only to scan QR codes, the microphone only during a voice call you start, screen capture only while you share, and the Accessibility service only to carry out a support person's taps and typing while you have granted Full Control.</source>
        <translation>ক্যামেরা শুধু QR কোড স্ক্যান করতে, মাইক্রোফোন শুধু আপনার শুরু করা ভয়েস কলে, স্ক্রিন ক্যাপচার শুধু শেয়ার করার সময়, আর Accessibility সার্ভিস শুধু আপনি সম্পূর্ণ নিয়ন্ত্রণ দিলে সাহায্যকারীর ট্যাপ ও টাইপ করার কাজে ব্যবহার হয়।</translation>
    </message>
    <message>
        <source>We never sell personal data or share it with third parties.</source>
        <translation>আমরা কখনও ব্যক্তিগত ডেটা বিক্রি করি না বা তৃতীয় পক্ষের সাথে শেয়ার করি না।</translation>
    </message>
    <message>
        <source>Full policy: </source>
        <translation>সম্পূর্ণ নীতি: </translation>
    </message>
</context>
<context>
    <name>QrScanPage</name>
    <message>
        <source>Scan host QR code</source>
        <translation>হোস্টের QR কোড স্ক্যান করুন</translation>
    </message>
    <message>
        <source>No camera found on this device.</source>
        <translation>এই ডিভাইসে কোনো ক্যামেরা পাওয়া যায়নি।</translation>
    </message>
    <message>
        <source>Type the nine-digit code shown on the other device instead.</source>
        <translation>এর বদলে অন্য ডিভাইসে দেখানো নয় অঙ্কের কোডটি টাইপ করুন।</translation>
    </message>
    <message>
        <source>Type the code</source>
        <translation>কোডটি টাইপ করুন</translation>
    </message>
</context>
<context>
    <name>RecentDevicesList</name>
    <message>
        <source>Recent devices</source>
        <translation>সাম্প্রতিক ডিভাইস</translation>
    </message>
    <message>
        <source>Devices you connect with will appear here.</source>
        <translation>আপনি যেসব ডিভাইসের সাথে সংযোগ করবেন সেগুলো এখানে দেখা যাবে।</translation>
    </message>
    <message>
        <source>Remove %1?</source>
        <translation>%1 মুছবেন?</translation>
    </message>
    <message>
        <source>This removes the device and its activity log from this device.</source>
        <translation>এটি এই ডিভাইস থেকে ডিভাইসটি ও তার কার্যকলাপের লগ মুছে ফেলবে।</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>মুছুন</translation>
    </message>
</context>
<context>
    <name>RecordingBanner</name>
    <message>
        <source>The controller is recording this session.</source>
        <translation>কন্ট্রোলার এই সেশনটি রেকর্ড করছেন।</translation>
    </message>
</context>
<context>
    <name>SecurityCodeDialog</name>
    <message>
        <source>Security code</source>
        <translation>নিরাপত্তা কোড</translation>
    </message>
</context>
<context>
    <name>SessionScreen</name>
    <message>
        <source>Only one monitor is connected.</source>
        <translation>শুধু একটি মনিটর সংযুক্ত আছে।</translation>
    </message>
    <message>
        <source>Type text on the remote device</source>
        <translation>দূরের ডিভাইসে লেখা টাইপ করুন</translation>
    </message>
    <message>
        <source>Switch monitor</source>
        <translation>মনিটর বদলান</translation>
    </message>
    <message>
        <source>Trust this device for View Only next time</source>
        <translation>পরের বার View Only-র জন্য এই ডিভাইসটিকে বিশ্বাস করুন</translation>
    </message>
    <message>
        <source>Security code</source>
        <translation>নিরাপত্তা কোড</translation>
    </message>
    <message>
        <source>End session</source>
        <translation>সেশন শেষ করুন</translation>
    </message>
    <message>
        <source>No active video connection.</source>
        <translation>কোনো সক্রিয় ভিডিও সংযোগ নেই।</translation>
    </message>
    <message>
        <source>Starting screen capture…</source>
        <translation>স্ক্রিন ক্যাপচার শুরু হচ্ছে…</translation>
    </message>
    <message>
        <source>Sharing your device</source>
        <translation>আপনার ডিভাইস শেয়ার করা হচ্ছে</translation>
    </message>
    <message>
        <source>Controlling device</source>
        <translation>ডিভাইস নিয়ন্ত্রণ করা হচ্ছে</translation>
    </message>
    <message>
        <source>The other device went offline %1 min ago. The session continues if it comes back; press End to stop waiting.</source>
        <translation>অন্য ডিভাইসটি %1 মিনিট আগে অফলাইন হয়েছে। ফিরে এলে সেশন চলবে; অপেক্ষা থামাতে End চাপুন।</translation>
    </message>
    <message>
        <source>Connection interrupted — reconnecting… (keeps trying until you end the session)</source>
        <translation>সংযোগ বিচ্ছিন্ন হয়েছে — আবার সংযোগের চেষ্টা চলছে… (আপনি সেশন শেষ না করা পর্যন্ত চেষ্টা চলবে)</translation>
    </message>
    <message>
        <source>The shared computer is showing a protected screen (an administrator prompt or the lock screen). It can't be seen or controlled remotely — the person there must answer it.</source>
        <translation>শেয়ার করা কম্পিউটারে একটি সুরক্ষিত স্ক্রিন দেখানো হচ্ছে (অ্যাডমিনিস্ট্রেটরের অনুরোধ বা লক স্ক্রিন)। এটি দূর থেকে দেখা বা নিয়ন্ত্রণ করা যায় না — সেখানে থাকা ব্যক্তিকেই এর উত্তর দিতে হবে।</translation>
    </message>
    <message>
        <source>An administrator window is in front on the shared computer. It can't be controlled remotely unless Quorvel runs as administrator there.</source>
        <translation>শেয়ার করা কম্পিউটারে একটি অ্যাডমিনিস্ট্রেটর উইন্ডো সামনে আছে। সেখানে Quorvel অ্যাডমিনিস্ট্রেটর হিসেবে না চললে এটি দূর থেকে নিয়ন্ত্রণ করা যাবে না।</translation>
    </message>
    <message>
        <source>Device trusted for View Only.</source>
        <translation>View Only-র জন্য ডিভাইসটিকে বিশ্বস্ত করা হয়েছে।</translation>
    </message>
    <message>
        <source>The security code isn't available yet. Try again in a moment.</source>
        <translation>নিরাপত্তা কোড এখনো পাওয়া যায়নি। একটু পরে আবার চেষ্টা করুন।</translation>
    </message>
    <message>
        <source>Both devices should show the same code:</source>
        <translation>দুই ডিভাইসেই একই কোড দেখানোর কথা:</translation>
    </message>
    <message>
        <source>Compare it with the other person (for example on the phone). If the codes are different, someone may be listening in on this connection — end the session.</source>
        <translation>অন্যজনের সাথে কোডটি মিলিয়ে নিন (যেমন ফোনে)। কোড আলাদা হলে কেউ হয়তো এই সংযোগে আড়ি পাতছে — সেশনটি শেষ করুন।</translation>
    </message>
    <message>
        <source>Fit to window</source>
        <translation>উইন্ডোর মাপে দেখান</translation>
    </message>
    <message>
        <source>Actual size</source>
        <translation>আসল মাপে দেখান</translation>
    </message>
    <message>
        <source>Full screen (F11; Esc leaves)</source>
        <translation>পূর্ণ পর্দা (F11; Esc চাপলে বেরোবে)</translation>
    </message>
    <message>
        <source>Leave full screen (Esc)</source>
        <translation>পূর্ণ পর্দা থেকে বেরোন (Esc)</translation>
    </message>
    <message>
        <source>Chat &amp; files</source>
        <translation>চ্যাট ও ফাইল</translation>
    </message>
    <message>
        <source>Shortcut keys this desktop keeps for itself (such as Alt+Tab) act on this computer, not on the shared one.</source>
        <translation>এই ডেস্কটপ যেসব শর্টকাট কী নিজের জন্য রাখে (যেমন Alt+Tab), সেগুলো শেয়ার করা কম্পিউটারে নয়, এই কম্পিউটারেই কাজ করে।</translation>
    </message>
</context>
<context>
    <name>SessionSidePanel</name>
    <message>
        <source>Send a file</source>
        <translation>একটি ফাইল পাঠান</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>চ্যাট</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>ফাইল</translation>
    </message>
    <message>
        <source>Message…</source>
        <translation>বার্তা…</translation>
    </message>
    <message>
        <source>Sync clipboard (text and images)</source>
        <translation>ক্লিপবোর্ড সিঙ্ক করুন (লেখা ও ছবি)</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>হোস্ট</translation>
    </message>
    <message>
        <source>Controller</source>
        <translation>কন্ট্রোলার</translation>
    </message>
    <message>
        <source>Failed: </source>
        <translation>ব্যর্থ: </translation>
    </message>
</context>
<context>
    <name>SettingsScreen</name>
    <message>
        <source>Settings</source>
        <translation>সেটিংস</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>থিম</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>ভাষা</translation>
    </message>
    <message>
        <source>System</source>
        <translation>সিস্টেম</translation>
    </message>
    <message>
        <source>Switch to View Only when idle</source>
        <translation>অলস থাকলে View Only-তে নামানো</translation>
    </message>
    <message>
        <source>When you are being helped: after 5 minutes without any input from the helper, control drops to View Only.</source>
        <translation>যখন আপনাকে সাহায্য করা হচ্ছে: সাহায্যকারীর কাছ থেকে ৫ মিনিট কোনো ইনপুট না এলে নিয়ন্ত্রণ View Only-তে নেমে যাবে।</translation>
    </message>
    <message>
        <source>Let devices on this network find me</source>
        <translation>এই নেটওয়ার্কের ডিভাইসগুলো আমাকে খুঁজে পাক</translation>
    </message>
    <message>
        <source>While sharing, this device's name and code are visible to everyone on the same Wi-Fi. Off by default.</source>
        <translation>শেয়ার করার সময় একই Wi-Fi-এর সবাই এই ডিভাইসের নাম ও কোড দেখতে পাবে। শুরুতে বন্ধ থাকে।</translation>
    </message>
    <message>
        <source>My device code</source>
        <translation>আমার ডিভাইস কোড</translation>
    </message>
    <message>
        <source>Trusted devices</source>
        <translation>বিশ্বস্ত ডিভাইস</translation>
    </message>
    <message>
        <source>No trusted devices yet. Trusted devices only ever skip the consent dialog for View Only — never Guide or Full Control.</source>
        <translation>এখনও কোনো বিশ্বস্ত ডিভাইস নেই। বিশ্বস্ত ডিভাইস শুধু View Only-র জন্য অনুমতির প্রশ্ন এড়াতে পারে — গাইড বা সম্পূর্ণ নিয়ন্ত্রণের জন্য কখনও নয়।</translation>
    </message>
    <message>
        <source>Added %1</source>
        <translation>যোগ করা হয়েছে %1</translation>
    </message>
    <message>
        <source>Revoke trust</source>
        <translation>বিশ্বাস প্রত্যাহার করুন</translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation>গোপনীয়তা</translation>
    </message>
    <message>
        <source>Privacy policy</source>
        <translation>গোপনীয়তা নীতি</translation>
    </message>
    <message>
        <source>Terms of use</source>
        <translation>ব্যবহারের শর্তাবলি</translation>
    </message>
    <message>
        <source>Delete all local data</source>
        <translation>সব স্থানীয় ডেটা মুছুন</translation>
    </message>
    <message>
        <source>Trusted devices, saved hosts and activity log</source>
        <translation>বিশ্বস্ত ডিভাইস, সংরক্ষিত হোস্ট ও কার্যকলাপের লগ</translation>
    </message>
    <message>
        <source>About</source>
        <translation>সম্পর্কে</translation>
    </message>
    <message>
        <source>Developed by Velkarro</source>
        <translation>Velkarro-র তৈরি</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>ওয়েবসাইট</translation>
    </message>
    <message>
        <source>Delete all local data?</source>
        <translation>সব স্থানীয় ডেটা মুছবেন?</translation>
    </message>
    <message>
        <source>This removes trusted devices, saved hosts and the activity log from this device. It can't be undone.</source>
        <translation>এটি এই ডিভাইস থেকে বিশ্বস্ত ডিভাইস, সংরক্ষিত হোস্ট ও কার্যকলাপের লগ মুছে ফেলবে। এটি আর ফেরানো যাবে না।</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>মুছুন</translation>
    </message>
</context>
<context>
    <name>TypeTextDialog</name>
    <message>
        <source>Type text on the remote device</source>
        <translation>দূরের ডিভাইসে লেখা টাইপ করুন</translation>
    </message>
    <message>
        <source>Text to type</source>
        <translation>যে লেখা টাইপ হবে</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল করুন</translation>
    </message>
    <message>
        <source>Type + Enter</source>
        <translation>টাইপ + Enter</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>টাইপ করুন</translation>
    </message>
</context>
<context>
    <name>VoiceRecordingActions</name>
    <message>
        <source>Toggle microphone</source>
        <translation>মাইক্রোফোন চালু/বন্ধ করুন</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>রেকর্ডিং বন্ধ করুন</translation>
    </message>
    <message>
        <source>Start recording</source>
        <translation>রেকর্ডিং শুরু করুন</translation>
    </message>
    <message>
        <source>Recording request</source>
        <translation>রেকর্ডিংয়ের অনুরোধ</translation>
    </message>
    <message>
        <source>The controller wants to record this session. Allow it?</source>
        <translation>কন্ট্রোলার এই সেশনটি রেকর্ড করতে চান। অনুমতি দেবেন?</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>প্রত্যাখ্যান করুন</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>অনুমতি দিন</translation>
    </message>
</context>
<context>
    <name>WakeOnLanDialog</name>
    <message>
        <source>Wake on LAN</source>
        <translation>LAN-এ জাগান</translation>
    </message>
    <message>
        <source>Saved devices</source>
        <translation>সংরক্ষিত ডিভাইস</translation>
    </message>
    <message>
        <source>No saved devices yet. Connect to a device once using "Find on this network" and it will be remembered here.</source>
        <translation>এখনও কোনো সংরক্ষিত ডিভাইস নেই। "এই নেটওয়ার্কে খুঁজুন" দিয়ে একবার কোনো ডিভাইসে সংযোগ করুন, সেটি এখানে মনে রাখা হবে।</translation>
    </message>
    <message>
        <source>Or enter a MAC address</source>
        <translation>অথবা একটি MAC ঠিকানা লিখুন</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>বাতিল করুন</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>পাঠান</translation>
    </message>
    <message>
        <source>Invalid MAC address: %1</source>
        <translation>অবৈধ MAC ঠিকানা: %1</translation>
    </message>
    <message>
        <source>Invalid MAC address: %1 ("%2" is not a hexadecimal number)</source>
        <translation>অবৈধ MAC ঠিকানা: %1 ("%2" কোনো হেক্সাডেসিমাল সংখ্যা নয়)</translation>
    </message>
    <message>
        <source>Invalid MAC address: %1 ("%2" is larger than FF)</source>
        <translation>অবৈধ MAC ঠিকানা: %1 ("%2" FF-এর চেয়ে বড়)</translation>
    </message>
    <message>
        <source>Could not send: </source>
        <translation>পাঠানো যায়নি: </translation>
    </message>
    <message>
        <source>Wake packet sent.</source>
        <translation>জাগানোর প্যাকেট পাঠানো হয়েছে।</translation>
    </message>
</context>
<context>
    <name>quorvel::SettingsScreenModel</name>
    <message>
        <source>Local data deleted</source>
        <translation>স্থানীয় ডেটা মুছে ফেলা হয়েছে</translation>
    </message>
    <message>
        <source>Couldn't delete the local data. Try again.</source>
        <translation>স্থানীয় ডেটা মোছা যায়নি। আবার চেষ্টা করুন।</translation>
    </message>
</context>
<context>
    <name>quorvel::VoiceRecordingFeature</name>
    <message>
        <source>Asking the host for permission to record…</source>
        <translation>রেকর্ড করার জন্য হোস্টের অনুমতি চাওয়া হচ্ছে…</translation>
    </message>
    <message>
        <source>The host declined the recording request.</source>
        <translation>হোস্ট রেকর্ডিংয়ের অনুরোধ প্রত্যাখ্যান করেছেন।</translation>
    </message>
    <message>
        <source>Recording saved: %1</source>
        <translation>রেকর্ডিং সংরক্ষিত হয়েছে: %1</translation>
    </message>
    <message>
        <source>Nothing was recorded.</source>
        <translation>কিছুই রেকর্ড হয়নি।</translation>
    </message>
</context>
</TS>
