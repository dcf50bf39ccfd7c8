<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bn">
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
</context>
</TS>
